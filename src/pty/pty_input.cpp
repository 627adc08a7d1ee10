// Writes into a terminal's input. A write takes what the terminal accepts at once and queues the
// rest; one pump thread per registry moves queued input on as the children read it. So a
// program that does not read (a raw-mode program, a stopped job) holds up only its own input,
// never a caller's thread.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "pty/pty_session.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/trace_points.hpp"

namespace marnel::pty {

namespace {

// Writes from `written` on until the terminal takes no more; 0, or the errno of a failure.
int write_some(int fd, const std::string& bytes, size_t& written) {
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return errno;
    }
    return 0;
}

using Answers = std::vector<std::pair<WriteDone, Status>>;

void send(Answers& answers) {
    for (auto& [done, status] : answers) {
        try {
            done(std::move(status));
        } catch (...) {
            // A caller that cannot take its answer loses it; the others still get theirs.
        }
    }
    answers.clear();
}

// Under in_m: takes every waiting write out of the queue, to be failed with `why`.
void fail_queue(Terminal& t, const std::string& why, Answers& out) {
    for (auto& w : t.in_queue) out.emplace_back(std::move(w.done), err(why));
    t.in_queue.clear();
    t.in_bytes = 0;
}

std::string broken_pipe() { return os_error_text(EPIPE); }

}  // namespace

bool submit_input(Terminal& t, std::string data, WriteDone done) {
    std::optional<Status> answer;
    bool hand_over = false;
    {
        std::lock_guard<std::mutex> g(t.in_m);
        if (t.in_closed) {
            answer = err(broken_pipe());
        } else if (!t.in_queue.empty()) {
            // Behind what waits, so the bytes keep their order.
            if (t.in_queue.size() >= kMaxQueuedWrites || t.in_bytes >= kMaxQueuedBytes) {
                answer = err(kInputFull);
            } else {
                t.in_bytes += data.size();
                t.in_queue.push_back(PendingWrite{std::move(data), 0, std::move(done)});
            }
        } else {
            size_t written = 0;
            int e = write_some(t.master(), data, written);
            if (written > 0) trace::point("pty-write", t.id, std::string_view(data).substr(0, written));
            if (e != 0) {
                answer = err(os_error_text(e));
            } else if (written == data.size()) {
                answer = ok_status();
            } else if (t.ended.load()) {
                // Nobody will ever read the rest.
                answer = err(broken_pipe());
            } else {
                t.in_bytes += data.size() - written;
                t.in_queue.push_back(PendingWrite{std::move(data), written, std::move(done)});
                if (!t.in_pumped) {
                    t.in_pumped = true;
                    hand_over = true;
                }
            }
        }
    }
    if (answer) {
        Answers one;
        one.emplace_back(std::move(done), std::move(*answer));
        send(one);
    }
    return hand_over;
}

bool pump_input(Terminal& t, const InputReady& r) {
    Answers answers;
    bool more = false;
    {
        std::lock_guard<std::mutex> g(t.in_m);
        if (r.killed || t.in_closed) {
            fail_queue(t, broken_pipe(), answers);
        } else {
            bool took_all = true;
            while (!t.in_queue.empty()) {
                PendingWrite& w = t.in_queue.front();
                size_t before = w.written;
                int e = write_some(t.master(), w.bytes, w.written);
                if (w.written > before)
                    trace::point("pty-write", t.id, std::string_view(w.bytes).substr(before, w.written - before));
                t.in_bytes -= w.written - before;
                if (e != 0) {
                    fail_queue(t, os_error_text(e), answers);
                    break;
                }
                if (w.written < w.bytes.size()) {
                    took_all = false;
                    break;
                }
                answers.emplace_back(std::move(w.done), ok_status());
                t.in_queue.pop_front();
            }
            // The input is full and will stay so: the child has ended or the terminal is gone.
            if (!took_all && !r.writable && (r.ended || r.hangup)) fail_queue(t, broken_pipe(), answers);
        }
        more = !t.in_queue.empty();
        if (!more) t.in_pumped = false;
    }
    send(answers);
    return more;
}

void close_input(Terminal& t, const std::string& why) {
    Answers answers;
    {
        std::lock_guard<std::mutex> g(t.in_m);
        t.in_closed = true;
        fail_queue(t, why, answers);
    }
    send(answers);
}

InputPump::InputPump() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
}

InputPump::~InputPump() {
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    Terminal::signal(wake_);
    thread_.join();
}

void InputPump::watch(std::shared_ptr<Terminal> t) {
    {
        std::lock_guard<std::mutex> g(m_);
        added_.push_back(std::move(t));
    }
    Terminal::signal(wake_);
}

void InputPump::run() {
    std::vector<std::shared_ptr<Terminal>> live;
    std::vector<struct pollfd> fds;
    // One turn: takes up the terminals added, waits and pumps; false once the pump stops.
    auto turn = [&] {
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto& t : added_) live.push_back(std::move(t));
            added_.clear();
            if (stop_) return false;
        }
        fds.assign(1, {wake_.get(), POLLIN, 0});
        for (const auto& t : live) {
            fds.push_back({t->master(), POLLOUT, 0});
            fds.push_back({t->kill_fd.get(), POLLIN, 0});
            fds.push_back({t->ended_fd.get(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno != EINTR) {
                log_line("[PtyManager] Waiting for terminal input failed: " + os_error_text(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        }
        if (fds[0].revents != 0) {
            eventfd_t ignored;
            (void)::eventfd_read(wake_.get(), &ignored);
        }
        // Room for every terminal first: a terminal is moved over only where it cannot fail.
        std::vector<std::shared_ptr<Terminal>> still;
        still.reserve(live.size());
        for (size_t i = 0; i < live.size(); ++i) {
            if (!live[i]) continue;
            const short out = fds[1 + 3 * i].revents;
            InputReady r;
            r.writable = (out & POLLOUT) != 0;
            r.hangup = (out & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            r.killed = fds[2 + 3 * i].revents != 0;
            r.ended = fds[3 + 3 * i].revents != 0;
            bool more = true;
            try {
                more = pump_input(*live[i], r);
            } catch (...) {
                // Memory ran out while this terminal's input was taken: it is tried again.
            }
            if (more) still.push_back(std::move(live[i]));
        }
        live = std::move(still);
        return true;
    };
    for (;;) {
        // Memory that runs out between terminals is met by trying again a moment later, with
        // every terminal still watched: out of this thread it would end the process.
        try {
            if (!turn()) break;
        } catch (...) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The registry is going away: what still waits is answered, not left hanging.
    for (auto& t : live) {
        try {
            if (t) close_input(*t, broken_pipe());
        } catch (...) {
        }
    }
}

}  // namespace marnel::pty
