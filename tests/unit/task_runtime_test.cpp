#include "support/task_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Caps this process's address space just above what it uses now: no thread can get a stack.
bool leave_no_room_for_a_thread() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return false;
    unsigned long pages = 0;
    const bool read = std::fscanf(f, "%lu", &pages) == 1;
    std::fclose(f);
    if (!read) return false;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2u << 20);
    rlimit lim{cap, cap};
    return ::setrlimit(RLIMIT_AS, &lim) == 0;
}

// Runs `body` in a child process (the cap stays there) and answers its exit code.
template <class Body>
int in_child(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// With no thread to be had, a task that needs a new worker is refused at once with the reason:
// left in the queue, it would wait for a worker for ever.
TEST(TaskRuntime, ATaskThatNeedsAWorkerNoneCanBeStartedForIsRefusedAtOnce) {
    // 0: refused with the reason; 1: no cap; 2: taken without a word; 3: another failure.
    int refused = in_child([] {
        marnel::TaskRuntime rt;
        if (!leave_no_room_for_a_thread()) return 1;
        try {
            rt.spawn([] {});
        } catch (const std::runtime_error& e) {
            return std::string(e.what()).rfind("Failed to start a worker: ", 0) == 0 ? 0 : 3;
        }
        return 2;
    });
    EXPECT_EQ(refused, 0) << "0 refused; 1 no cap; 2 taken without a word; 3 another failure";
}
