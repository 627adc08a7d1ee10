// Inside the terminal registry: one running terminal (its pseudo terminal, child and the
// signals between the registry and the terminal's two threads) and its registry entry.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "platform/pty.hpp"
#include "pty/pty_event.hpp"
#include "support/result.hpp"

namespace marnel::pty {

// Shared by the registry entry and the terminal's reader and exit watcher; the descriptors close
// when the last of them lets go, so none is ever reused under a thread still polling it.
struct Terminal {
    std::string id;
    platform::PtyPair pty;
    platform::Fd kill_fd;   // eventfd, signalled once by kill and never consumed
    platform::Fd ended_fd;  // eventfd, signalled once when the child has ended, never consumed
    pid_t pid = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};  // the child has ended (set just before ended_fd)

    std::mutex m;
    std::condition_variable cv;
    enum class Go { Wait, Run, Abort } go = Go::Wait;  // the threads start work only on Run
    bool drained = false;   // the reader passed on what the child wrote before it ended
    bool released = false;  // the process tree was ended; the child may be reaped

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

    std::mutex write_m;  // one write at a time per terminal
    std::mutex cwd_m;
    std::string cwd;

    void settle(State s);
    bool wait_ready();  // false when the spawn failed
};

struct ThreadContext {
    std::shared_ptr<app::PageLink> page;
    std::shared_ptr<Terminal> term;
    std::optional<PtyBroadcast::Sender> tx;
    std::string output_event;
    std::string exit_event;
};

// The reader passes on every chunk of output and, at its end, one exit report; the exit watcher
// reports the child's end once the reader has passed on what the child wrote before it.
void pty_reader_loop(ThreadContext c);
void pty_exit_watcher(ThreadContext c);

// Writes every byte, waiting while the child does not read; gives up when the terminal is
// killed, or when its child has ended and the input is full.
Status write_all(Terminal& t, std::string_view data);

// Ends the terminal's process tree and lets its exit watcher reap the child.
void end_terminal(Terminal& t);

}  // namespace marnel::pty
