// The terminal's reader and exit watcher. Nothing here takes a registry lock; the threads and
// kill meet only in the Terminal they share.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <chrono>

#include "pty/pty_session.hpp"
#include "support/log.hpp"
#include "support/trace_points.hpp"

namespace marnel::pty {

namespace {

constexpr size_t kChunk = kOutputChunk;
// A child writing line by line hands the terminal a few bytes at a time. Waiting this long for
// the rest of a chunk lets one page event carry a full chunk instead of a line or two, which is
// what keeps the page ahead of a fast child; an echoed keystroke is late by no more than this.
constexpr auto kFillWait = std::chrono::microseconds(1000);
// After the child ended (or the terminal was killed) the reader passes on what is already in the
// terminal and then moves on, even when something left behind keeps writing. The terminal never
// buffers near this much.
constexpr size_t kDrainLimit = 1 << 20;

void emit(const ThreadContext& c, const std::string& event, const std::string& payload) {
    if (!c.page) return;
    try {
        c.page->emit(event, payload);
    } catch (...) {
        // A page that cannot take the event loses it; the terminal goes on.
    }
}

void emit_bytes(const ThreadContext& c, const std::string& event, std::string_view bytes) {
    if (!c.page) return;
    try {
        c.page->emit_bytes(event, bytes);
    } catch (...) {
        // As above: the chunk is lost to that page only.
    }
}

}  // namespace

void Terminal::signal(const platform::Fd& efd) {
    if (efd) (void)!::eventfd_write(efd.get(), 1);
}

bool Terminal::wait_go() {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return go != Go::Wait; });
    return go == Go::Run;
}

void Terminal::set(bool Terminal::*flag) {
    {
        std::lock_guard<std::mutex> g(m);
        this->*flag = true;
    }
    cv.notify_all();
}

void Terminal::wait_for(bool Terminal::*flag) {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return this->*flag; });
}

void ChildHold::release() {
    {
        std::lock_guard<std::mutex> g(m);
        released = true;
    }
    cv.notify_all();
}

void ChildHold::wait_released() {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return released; });
}

void Session::settle(State s) {
    {
        std::lock_guard<std::mutex> g(ready_m);
        state = s;
    }
    ready_cv.notify_all();
}

bool Session::wait_ready() {
    std::unique_lock<std::mutex> lk(ready_m);
    ready_cv.wait(lk, [&] { return state != State::Starting; });
    return state == State::Ready;
}

namespace {

// What a terminal thread does that may throw (an allocation failure): the thread logs it and
// goes on to its end report, so a terminal never takes the process down and its end is still
// told.
template <class F>
void guarded(const std::string& id, const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        log_parts({"[PtyManager] ", what, " of terminal ", id, " failed: ", e.what()});
    } catch (...) {
        log_parts({"[PtyManager] ", what, " of terminal ", id, " failed"});
    }
}

// Passes the terminal's output on until it ends, the child ended and its output was passed on,
// or the terminal was killed.
void pass_output(ThreadContext& c) {
    Terminal& t = *c.term;
    const int master = t.master();
    char buf[kChunk];
    // The page's window on this terminal's output; held back here, the child blocks on a full
    // terminal like under any terminal that stops reading.
    std::shared_ptr<FlowGate> gate = c.page ? c.page->flow().gate(c.output_event) : nullptr;
    auto stopped = [&] { return t.stop.load(); };
    // The wait comes after the read, so a child that has said everything is seen to end at
    // once, however far behind the page is.
    auto pass_on = [&](size_t n) {
        trace::point("pty-read", c.output_event, std::string_view(buf, n));
        if (gate) gate->wait_room(stopped);
        emit_bytes(c, c.output_event, std::string_view(buf, n));
        if (gate) gate->sent(n);
        if (c.tx) c.tx->send(PtyEvent::output(t.id, std::string(buf, n)));
    };
    // Tops up a chunk that holds n bytes for at most kFillWait; answers the bytes it then holds.
    auto fill = [&](size_t n) {
        const auto until = std::chrono::steady_clock::now() + kFillWait;
        while (n < kChunk) {
            ssize_t r = ::read(master, buf + n, kChunk - n);
            if (r > 0) {
                n += static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || errno != EAGAIN) break;  // the loop sees the end on its next read
            auto left = until - std::chrono::steady_clock::now();
            if (left <= decltype(left)::zero()) break;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            pollfd p{master, POLLIN, 0};
            if (::ppoll(&p, 1, &ts, nullptr) <= 0 || (p.revents & POLLIN) == 0) break;
        }
        return n;
    };
    // Passes on what the terminal holds now; false when its output has ended. A read that finds
    // nothing first lets the terminal deliver what is still on its way, so once the child has
    // ended, "nothing to read" means everything it wrote has been passed on.
    auto drain = [&]() {
        size_t total = 0;
        while (total < kDrainLimit) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                pass_on(static_cast<size_t>(n));
                total += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && errno == EAGAIN;
        }
        return true;
    };

    bool child_ended = false;
    for (;;) {
        if (t.stop.load()) {
            drain();
            break;
        }
        if (!child_ended && t.ended.load()) {
            child_ended = true;
            bool open = drain();
            t.set(&Terminal::drained);
            if (!open) break;
            continue;
        }
        // Read while there is output; wait (for output, kill or the child's end) only when the
        // terminal has nothing, so a busy terminal costs one system call per chunk.
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            pass_on(fill(static_cast<size_t>(n)));
            continue;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the terminal is gone
        if (n < 0 && errno == EINTR) continue;
        struct pollfd fds[3] = {
            {master, POLLIN, 0}, {t.kill_fd.get(), POLLIN, 0}, {child_ended ? -1 : t.ended_fd.get(), POLLIN, 0}};
        int r = ::poll(fds, 3, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            drain();
            break;
        }
        // The child's end (fds[2]) is taken up at the top of the loop.
    }
}

}  // namespace

void pty_reader_loop(ThreadContext c) {
    if (!c.term->wait_go()) return;
    const std::string& id = c.id;
    guarded(id, "The output", [&] { pass_output(c); });
    c.term->set(&Terminal::drained);
    // Let go before the end is told: once a kill has answered and both ends are told, only the
    // input pump may still hold the terminal's descriptors.
    c.term.reset();
    guarded(id, "The exit report", [&] {
        emit(c, c.exit_event, "null");
        if (c.tx) c.tx->send(PtyEvent::exit(id));
    });
}

void pty_exit_watcher(ThreadContext c) {
    if (!c.term->wait_go()) return;
    const pid_t pid = c.term->pid;
    const std::string& id = c.id;
    std::shared_ptr<ChildHold> hold = c.term->hold;
    std::weak_ptr<Terminal> weak = c.term;
    c.term.reset();
    platform::wait_child_ended(pid);
    // A terminal that is gone was killed and its reader has finished: nobody waits for the
    // child's end there any more.
    if (auto t = weak.lock()) {
        t->ended.store(true);
        Terminal::signal(t->ended_fd);
        t->wait_for(&Terminal::drained);
    }
    guarded(id, "The exit report", [&] {
        emit(c, c.exit_event, "null");
        if (c.tx) c.tx->send(PtyEvent::exit(id));
    });
    c.tx.reset();
    c.page.reset();
    // The ended child stays unreaped until kill: its id keeps naming this terminal's session, so
    // kill can end what the child left running without ever signalling someone else.
    hold->wait_released();
    platform::reap_child(pid);
}

void stop_terminal(Terminal& t) {
    t.stop.store(true);
    Terminal::signal(t.kill_fd);
}

}  // namespace marnel::pty
