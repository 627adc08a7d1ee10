#include "support/task_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

// A handle dropped before its task has ended waits for the end, so no call answers while work it
// started (a git child, say) still runs. The task ends only once the drop has begun: a drop that
// does not wait finds it still running.
TEST(TaskRuntime, AHandleDroppedBeforeItsTaskEndsWaitsForTheEnd) {
    std::mutex m;
    std::condition_variable cv;
    bool started = false, dropping = false;
    std::atomic<bool> ended{false};
    {
        auto task = marnel::start_task<int>([&] {
            std::unique_lock<std::mutex> lk(m);
            started = true;
            cv.notify_all();
            cv.wait(lk, [&] { return dropping; });
            ended = true;
            return 1;
        });
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return started; });
        dropping = true;
        cv.notify_all();
    }
    EXPECT_TRUE(ended.load());
}
