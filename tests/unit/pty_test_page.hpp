// A page for terminal tests: records each terminal's output bytes and exit reports, and notes
// output that came after an exit report.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "commands/base/call.hpp"

namespace marnel::pty_test {

// Collects what terminals send, keyed by the id that follows the event's prefix, so that a test
// can wait for it and then inspect it. Emitting, waiting and reading may happen on different
// threads: they share one map behind one mutex, and each event wakes the waiters, which then test
// their condition again. A wait looks at the totals so far, so an event that came before the wait
// began still counts.
class RecordingPage : public commands::PageLink {
public:
    struct Log {
        std::string bytes;
        int exits = 0;
        bool output_after_exit = false;
        size_t largest_chunk = 0;
        size_t chunks = 0;
    };

    // The payload lists the bytes as decimal numbers: "[104,105]" becomes "hi". A number is stored
    // when the character after its last digit is read, so it is the closing bracket that lets the
    // last byte in.
    void emit(std::string_view event, const std::string& payload) override {
        std::lock_guard<std::mutex> g(m_);
        if (event.substr(0, 11) == "pty-output-") {
            Log& l = logs_[std::string(event.substr(11))];
            if (l.exits > 0) l.output_after_exit = true;
            size_t before = l.bytes.size();
            int v = -1;
            for (char c : payload) {
                if (c >= '0' && c <= '9') {
                    v = (v < 0 ? 0 : v * 10) + (c - '0');
                } else if (v >= 0) {
                    l.bytes.push_back(static_cast<char>(v));
                    v = -1;
                }
            }
            l.largest_chunk = std::max(l.largest_chunk, l.bytes.size() - before);
            ++l.chunks;
        } else if (event.substr(0, 9) == "pty-exit-") {
            ++logs_[std::string(event.substr(9))].exits;
        }
        cv_.notify_all();
    }
    std::shared_ptr<commands::Channel> channel(uint64_t) override { return nullptr; }

    Log log(const std::string& id) {
        std::lock_guard<std::mutex> g(m_);
        // Indexing adds an empty log for an id not heard from yet, so the caller then gets zero
        // counts. The copy can be read without the lock.
        return logs_[id];
    }

    // True when the terminal reported at least `n` exits within the time.
    bool wait_exits(const std::string& id, int n, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, limit, [&] { return logs_[id].exits >= n; });
    }

    bool wait_text(const std::string& id, const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, limit, [&] { return logs_[id].bytes.find(text) != std::string::npos; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, Log> logs_;
};

}  // namespace marnel::pty_test
