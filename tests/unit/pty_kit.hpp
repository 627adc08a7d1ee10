// Shared by the terminal registry's tests: a temp folder, a child shell, whether a process is
// gone, a write waited for, and a lowered descriptor limit.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pty/pty_manager.hpp"
#include "support/fd.hpp"

namespace marnel::pty_test {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/marnel-pty-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline platform::PtyCommand sh(const std::string& script) {
    platform::PtyCommand c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    return c;
}

// A process is gone when /proc no longer lists it, it is a zombie nobody reaped yet, or it is
// dead and being reaped that moment (state X, seen on a loaded machine). The file
// is read with plain system calls: a process that ends between the open and the read makes the
// read fail, and that too means gone (a stream would throw from inside its buffer there).
inline bool process_gone(pid_t pid) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return true;
    std::string s(buf, static_cast<size_t>(n));
    auto close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && (s[close + 2] == 'Z' || s[close + 2] == 'X');
}

// A write's answer, to be waited for.
inline std::future<Status> write_async(pty::PtyManager& mgr, const std::string& id, std::string data) {
    auto p = std::make_shared<std::promise<Status>>();
    auto f = p->get_future();
    mgr.write(id, std::move(data), [p](Status s) { p->set_value(std::move(s)); });
    return f;
}

inline Status write_now(pty::PtyManager& mgr, const std::string& id, std::string data) {
    return write_async(mgr, id, std::move(data)).get();
}

// Lowers this process's descriptor limit so that only `room` descriptors are free below it (or to
// a given ceiling), and puts it back when done (the terminals' children inherit the lower limit
// meanwhile).
class DescriptorLimit {
public:
    explicit DescriptorLimit(int room) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        int fd = 0;
        for (int free = 0;; ++fd)
            if (::fcntl(fd, F_GETFD) < 0 && ++free == room) break;
        lower_to(static_cast<rlim_t>(fd) + 1);
    }
    // Lowers the limit to `ceiling` whatever is open: descriptors at or above it stay usable,
    // but none of their numbers can be had again.
    struct Ceiling {
        rlim_t at;
    };
    explicit DescriptorLimit(Ceiling c) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        lower_to(c.at);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    void lower_to(rlim_t limit) {
        struct rlimit low = old_;
        low.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    struct rlimit old_ {};
};

// Takes every descriptor still free; they are given back when the result goes.
inline std::vector<marnel::Fd> take_every_descriptor() {
    std::vector<marnel::Fd> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.emplace_back(fd);
    return taken;
}

}  // namespace marnel::pty_test
