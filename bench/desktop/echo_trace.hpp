// Where a keystroke's echo waits in the desktop window, for terminal_window_bench with
// MARNEL_BENCH_TRACE=1: the back end's points (support/trace_points.hpp) and the bridge's
// incoming messages are stamped on CLOCK_MONOTONIC while a key is traced; the page sends its
// own stamps on the same clock once the key's echo is drawn. Each set of keys ends with the
// medians of each step and the slowest echo's steps.
#pragma once
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/trace_points.hpp"

namespace echo_trace {

inline double mono_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Stamp {
    std::string point;
    bool has_key;  // the bytes that went by hold the traced key
    double ms;
};

// The steps of one echo, in milliseconds; NaN where a stamp was missing.
struct Steps {
    std::string key;
    double v[10];
    std::string note;
};

constexpr int kSteps = 9;
inline const char* const kStepNames[kSteps] = {"typed -> page sends the write",
                                               "sent -> back end gets",
                                               "back end gets -> in the pty",
                                               "in the pty -> echo read",
                                               "echo read -> handed to the view",
                                               "handed -> page runs it",
                                               "page runs -> parsed",
                                               "parsed -> next frame",
                                               "total (typed -> frame)"};

class Tracer {
public:
    explicit Tracer(std::string agent) : agent_(std::move(agent)) {}

    static Tracer*& current() {
        static Tracer* t = nullptr;
        return t;
    }
    void install() {
        current() = this;
        marnel::trace::g_hook.store(&Tracer::hook);
    }

    // A bridge message from the page: the traced key's write is stamped as it comes.
    void message(std::string_view text) {
        std::lock_guard<std::mutex> g(m_);
        if (key_.empty() || text.find("pty_write") == std::string_view::npos) return;
        if (text.find(key_) != std::string_view::npos) stamps_.push_back({"recv", true, mono_ms()});
    }

    void key_start(std::string key) {
        std::lock_guard<std::mutex> g(m_);
        key_ = std::move(key);
        stamps_.clear();
    }

    void key_done(const marnel::json::Value& page) {
        std::vector<Stamp> s;
        {
            std::lock_guard<std::mutex> g(m_);
            s.swap(stamps_);
            key_.clear();
        }
        auto num = [&](const char* k) {
            auto it = page.find(k);
            return it != page.end() && it->is_number() ? it->get<double>() : NAN;
        };
        const double sent = num("sent"), posted = num("posted");
        // The first stamp of a point at or after `from` that holds the key, else the first one.
        auto first = [&](const char* point, double from) {
            double any = NAN;
            for (const auto& x : s) {
                if (x.point != point || x.ms < from - 0.001) continue;
                if (x.has_key) return x.ms;
                if (std::isnan(any)) any = x.ms;
            }
            return any;
        };
        const double recv = first("recv", sent);
        // From the page's send: the write's task may reach the terminal before the message's
        // stamp is taken, which comes after the bridge has taken it.
        const double write = first("pty-write", std::isnan(posted) ? sent : posted);
        const double read = first("pty-read", std::isnan(write) ? sent : write);
        const double deliver = first("deliver", std::isnan(read) ? sent : read);
        const double run = num("run"), parsed = num("parsed"), frame = num("frame");
        Steps st{page.value("key", std::string()),
                 {posted - sent, recv - posted, write - recv, read - write, deliver - read, run - deliver, parsed - run,
                  frame - parsed, frame - sent},
                 ""};
        // What the echo's delivery waited on: deliveries that finished while it was queued (the
        // window of deliveries on their way), and whether it went right after one did.
        int finished = 0;
        double last_done = NAN;
        for (const auto& x : s)
            if (x.point == "delivered" && x.ms >= read && x.ms <= deliver) {
                ++finished;
                last_done = x.ms;
            }
        char note[160];
        std::snprintf(note, sizeof note, "%d deliveries finished while it waited%s", finished,
                      !std::isnan(last_done) && deliver - last_done < 1.0 ? ", handed on as one finished" : "");
        st.note = note;
        steps_.push_back(std::move(st));
    }

    void report(const std::string& label) {
        std::printf("trace (%s, %zu keys): median of each step, then the slowest echo's\n", label.c_str(),
                    steps_.size());
        size_t slow = 0;
        for (size_t i = 0; i < steps_.size(); ++i)
            if (!(steps_[i].v[kSteps - 1] <= steps_[slow].v[kSteps - 1])) slow = i;
        for (int k = 0; k < kSteps; ++k) {
            std::vector<double> xs;
            for (const auto& s : steps_)
                if (!std::isnan(s.v[k])) xs.push_back(s.v[k]);
            std::sort(xs.begin(), xs.end());
            const double med = xs.empty() ? NAN : xs[xs.size() / 2];
            const double max = xs.empty() ? NAN : xs.back();
            std::printf("  %-34s median %7.1f  max %7.1f  slowest echo %7.1f ms\n", kStepNames[k], med, max,
                        steps_.empty() ? NAN : steps_[slow].v[k]);
        }
        if (!steps_.empty())
            std::printf("  slowest echo %s: %s\n", steps_[slow].key.c_str(), steps_[slow].note.c_str());
        std::fflush(stdout);
        steps_.clear();
    }

private:
    static void hook(const char* point, std::string_view who, std::string_view bytes) {
        Tracer* t = current();
        if (t != nullptr) t->stamp(point, who, bytes);
    }

    void stamp(const char* point, std::string_view who, std::string_view bytes) {
        const bool done = std::strcmp(point, "delivered") == 0;
        // The agent's own terminal and its output event end in its id; the shell pane's do not.
        if (!done && (who.size() < agent_.size() || who.substr(who.size() - agent_.size()) != agent_)) return;
        const double ms = mono_ms();
        std::lock_guard<std::mutex> g(m_);
        if (key_.empty()) return;
        stamps_.push_back({point, !done && bytes.find(key_) != std::string_view::npos, ms});
    }

    const std::string agent_;
    std::mutex m_;
    std::string key_;
    std::vector<Stamp> stamps_;
    std::vector<Steps> steps_;
};

}  // namespace echo_trace
