// Generated Claude homes for the session store benchmarks, kept under /tmp between runs, and the
// pairing of our call against a peer tool over the same files.
#pragma once
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "platform/process.hpp"

namespace bench_corpus {

using namespace bench_util;

namespace fs = std::filesystem;

inline const fs::path kRoot = own_data_dir("marnel-bench-sessions");

inline void set_mtime(const fs::path& p, int64_t t) {
    struct timeval tv[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    ::utimes(p.c_str(), tv);
}

// Runs `f` in a fresh process and gives back the double it writes (or -1).
inline double in_child(const std::function<double()>& f) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        double v = f();
        if (::write(p[1], &v, sizeof v) != sizeof v) _exit(1);
        _exit(0);
    }
    ::close(p[1]);
    double v = -1;
    if (::read(p[0], &v, sizeof v) != sizeof v) v = -1;
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return v;
}

// One call of ours as a user makes it: the development host beside this benchmark runs one
// command through the dispatcher the way the app does, in a process that starts, calls once and
// ends.
// A call that did not answer (exit status not 0) is remembered: the benchmark then did not measure.
inline bool& an_invoke_failed() {
    static bool failed = false;
    return failed;
}
inline Measured invoke_once(const std::string& command, const std::string& args_json) {
    Measured m = measure_child(
        {(marnel::platform::program_path().parent_path() / "marnel-invoke").string(), command, args_json});
    if (!m.ok) {
        std::fprintf(stderr, "marnel-invoke %s %s failed\n", command.c_str(), args_json.c_str());
        an_invoke_failed() = true;
    }
    return m;
}

// Writes files through one reused buffer so generating a gigabyte costs little memory.
class Writer {
public:
    explicit Writer(const fs::path& p) : f_(std::fopen(p.c_str(), "wb")) {}
    ~Writer() {
        if (f_) std::fclose(f_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), f_); }

private:
    std::FILE* f_;
};

// Text that looks like a session: words, code with escapes, terminal colours, a little non-ASCII.
class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}
    std::string words(size_t bytes) {
        static const char* w[] = {"the",    "function", "returns", "value",  "config", "build", "test",   "error",
                                  "file",   "project",  "session", "update", "branch", "merge", "commit", "parse",
                                  "server", "client",   "request", "Grüße",  "naïve",  "—",     "✓ done", "日本語"};
        std::string s;
        while (s.size() < bytes) {
            s += w[rng_() % (sizeof w / sizeof *w)];
            s += (rng_() % 9 == 0) ? "\\n" : " ";
        }
        return s;
    }
    std::string code(size_t bytes) {
        std::string s;
        while (s.size() < bytes) {
            s += "    if (x == \\\"value\\\") {\\n        return parse(input, \\\"config\\\");\\n    }\\n";
            if (rng_() % 5 == 0) s += "\\u001b[32mPASS\\u001b[0m src/app/main.test.ts\\n";
        }
        return s;
    }
    // kind 0: user prompt, 1: assistant text, 2: assistant tool use, 3: tool result.
    std::string line(const std::string& id, int kind, const std::string& extra = "") {
        std::string head = "{\"parentUuid\":\"" + std::to_string(rng_()) + "\",\"sessionId\":\"" + id +
                           "\",\"cwd\":\"/home/me/app\",\"version\":\"2.0.1\",";
        switch (kind) {
            case 0:
                return head + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" + words(120) + extra +
                       "\"}}\n";
            case 1:
                return head +
                       "\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"" +
                       words(300 + rng_() % 1200) + "\"}]}}\n";
            case 2:
                return head +
                       "\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"name\":\"Write\",\"input\":{\"file_path\":\"/home/me/app/src/x.ts\",\"content\":\"" +
                       code(2000 + rng_() % 6000) + "\"}}]}}\n";
            default:
                return head +
                       "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t\",\"content\":\"" +
                       code(1000 + rng_() % 15000) + "\"}]}}\n";
        }
    }
    // A line of a conversation without tools: kind 0 a short user prompt, 1 a short assistant
    // reply, 2 a small tool call, 3 its small result; most are the first two.
    std::string chat_line(const std::string& id, int kind, const std::string& extra = "") {
        std::string head = "{\"parentUuid\":\"" + std::to_string(rng_()) + "\",\"sessionId\":\"" + id +
                           "\",\"cwd\":\"/home/me/app\",\"version\":\"2.0.1\",";
        switch (kind) {
            case 0:
                return head + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" +
                       words(20 + rng_() % 100) + extra + "\"}}\n";
            case 1:
                return head +
                       "\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"" +
                       words(40 + rng_() % 260) + "\"}]}}\n";
            case 2:
                return head +
                       "\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"name\":\"Read\",\"input\":{\"file_path\":\"/home/me/app/src/x.ts\"}}]}}\n";
            default:
                return head +
                       "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t\",\"content\":\"" +
                       code(100 + rng_() % 300) + "\"}]}}\n";
        }
    }
    unsigned next() { return static_cast<unsigned>(rng_()); }

private:
    std::mt19937_64 rng_;
};

inline bool ready(const fs::path& dir) { return fs::exists(dir / ".complete"); }
inline void mark_ready(const fs::path& dir) { Writer(dir / ".complete").put("1"); }

inline uint64_t tree_bytes(const fs::path& dir) {
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

}  // namespace bench_corpus
