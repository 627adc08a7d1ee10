// Inside the terminal registry: one running terminal (its pseudo terminal, child and the
// signals between the registry and the terminal's two threads) and its registry entry.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/pty.hpp"
#include "pty/output_sink.hpp"
#include "pty/pty_event.hpp"
#include "support/result.hpp"

namespace marnel::pty {

// The answer of one write, given once its bytes are all in the terminal's input or the write
// failed. Called on whichever thread finished it, never under a lock of the terminal.
using WriteDone = std::function<void(Status)>;

// How much input may wait for a program that does not read it; more is refused at once with
// kInputFull. A write is taken whole when nothing waits, however long it is.
inline constexpr size_t kMaxQueuedWrites = 4096;
inline constexpr size_t kMaxQueuedBytes = 1 << 20;
inline constexpr const char* kInputFull =
    "Terminal input queue is full: the program in the terminal is not reading its input";

struct PendingWrite {
    std::string bytes;
    size_t written = 0;
    WriteDone done;
};

// Between kill and the exit watcher: the ended child stays unreaped until kill has ended what it
// left running, so its id (and its session's and group's) names nobody else meanwhile.
struct ChildHold {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    void release();
    void wait_released();
};

// Shared by the registry entry, the terminal's reader and the input pump; the descriptors close
// when the last of them lets go, so none is ever reused under a thread still polling it. The
// exit watcher holds it only for moments, so a killed terminal's descriptors never wait for a
// child that does not end.
struct Terminal {
    std::string id;
    platform::PtyPair pty;
    platform::Fd kill_fd;   // eventfd, signalled once by kill and never consumed
    platform::Fd ended_fd;  // eventfd, signalled once when the child has ended, never consumed
    pid_t pid = 0;
    bool kept = false;  // the first process is the keeper (platform::PtyChild)
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};  // the child has ended (set just before ended_fd)

    std::mutex m;
    std::condition_variable cv;
    enum class Go { Wait, Run, Abort } go = Go::Wait;  // the threads start work only on Run
    bool drained = false;                              // the reader passed on what the child wrote before it ended
    std::shared_ptr<ChildHold> hold = std::make_shared<ChildHold>();

    // Input that the child has not taken yet, in the order the writes came; the bytes leave in
    // that order and the answers go out in it.
    std::mutex in_m;
    std::deque<PendingWrite> in_queue;
    size_t in_bytes = 0;     // bytes still to write, over the whole queue
    bool in_pumped = false;  // the input pump has this terminal among its own
    bool in_closed = false;  // killed: nothing is written any more

    int master() const { return pty.master.get(); }
    static void signal(const platform::Fd& efd);
    // Blocks until the spawn lets the threads run; false when it gave up.
    bool wait_go();
    void set(bool Terminal::*flag);
    void wait_for(bool Terminal::*flag);
};

// The registry's entry for an id; it exists from the reservation at spawn until kill.
struct Session {
    enum class State { Starting, Ready, Failed };
    std::mutex ready_m;
    std::condition_variable ready_cv;
    State state = State::Starting;
    std::shared_ptr<Terminal> term;  // set before Ready

    std::mutex cwd_m;
    std::string cwd;

    void settle(State s);
    bool wait_ready();  // false when the spawn failed
};

struct ThreadContext {
    std::shared_ptr<OutputSink> page;  // where the output and the end go
    std::shared_ptr<Terminal> term;
    std::optional<PtyBroadcast::Sender> tx;
    std::string output_event;
    std::string exit_event;
    // The terminal's id, copied where the threads are started: a copy a thread made itself could
    // fail for want of memory where nothing can answer it.
    std::string id;
};

// The reader passes on every chunk of output and, at its end, one exit report; the exit watcher
// reports the child's end once the reader has passed on what the child wrote before it.
void pty_reader_loop(ThreadContext c);
void pty_exit_watcher(ThreadContext c);

// Writes what the terminal takes now and queues the rest behind what already waits (refusing
// it when the queue is full). `done` is called at once when the write is settled here; true
// means the rest waits and the terminal must be handed to the input pump.
bool submit_input(Terminal& t, std::string data, WriteDone done);

// Moves queued input on: writes what the terminal takes, answers the writes that are complete,
// and fails the queue when the terminal was killed, or its child ended with the input full.
// False when nothing waits any more (the pump then lets go of the terminal).
struct InputReady {
    bool writable = false;
    bool killed = false;
    bool ended = false;
    bool hangup = false;
};
bool pump_input(Terminal& t, const InputReady& r);

// Drops what waits, answering each write with the failure `why`; later writes fail alike.
void close_input(Terminal& t, const std::string& why);

// One thread for all terminals of a registry that waits until their queued input can move
// on, so no caller's thread waits for a program that does not read.
class InputPump {
public:
    InputPump();
    ~InputPump();  // fails what still waits and joins the thread
    InputPump(const InputPump&) = delete;
    InputPump& operator=(const InputPump&) = delete;
    void watch(std::shared_ptr<Terminal> t);

private:
    void run();

    std::mutex m_;
    std::vector<std::shared_ptr<Terminal>> added_;
    bool stop_ = false;
    platform::Fd wake_;
    std::thread thread_;
};

// Makes the reader leave and the input pump let go of the terminal; ending its process tree is
// the caller's, who releases the hold afterwards.
void stop_terminal(Terminal& t);

}  // namespace marnel::pty
