// Kills at every step of a change: the change runs in a child process that is killed (SIGKILL,
// as a crash or a power cut ends it: nothing of it runs after) when it reaches its n-th step
// point (support/step_points.hpp), for every n up to the points a whole run reaches; the test
// then looks at what is left and makes the next call.
//
//   kill_at_every_step([&] { arrange(); }, [&] { change(); },
//                      [&](const std::string& step) { check_and_call_again(step); });
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/step_points.hpp"

namespace marnel::testkit {

namespace kill_steps_detail {
inline int g_kill_at = -1;  // in the child: the point to be killed at; -1 reports each instead
inline int g_seen = 0;
inline int g_report = -1;
inline void hook(const char* step) {
    if (g_kill_at < 0) {
        std::string line = std::string(step) + "\n";
        (void)!::write(g_report, line.data(), line.size());
        return;
    }
    if (g_seen++ == g_kill_at) ::raise(SIGKILL);
}
// Runs `change` in a child with the hook set; its exit status.
inline int in_child(const std::function<void()>& change, int kill_at, int report) {
    pid_t pid = ::fork();
    if (pid == 0) {
        g_kill_at = kill_at;
        g_seen = 0;
        g_report = report;
        steps::g_hook = &hook;
        change();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}
}  // namespace kill_steps_detail

// The step points a whole run of `change` passes, in order.
inline std::vector<std::string> steps_of(const std::function<void()>& change) {
    int p[2];
    if (::pipe(p) != 0) return {};
    kill_steps_detail::in_child(change, -1, p[1]);
    ::close(p[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    std::vector<std::string> out;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

// For each step point of a whole run: `arrange`, then `change` killed at that point, then
// `after(step)`. Answers the points, so a test can tell that the change has the steps it means.
inline std::vector<std::string> kill_at_every_step(const std::function<void()>& arrange,
                                                   const std::function<void()>& change,
                                                   const std::function<void(const std::string&)>& after) {
    arrange();
    const std::vector<std::string> steps = steps_of(change);
    for (size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE("killed at \"" + steps[n] + "\"");
        arrange();
        const int status = kill_steps_detail::in_child(change, static_cast<int>(n), -1);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the change did not reach the step";
        after(steps[n]);
    }
    return steps;
}

}  // namespace marnel::testkit
