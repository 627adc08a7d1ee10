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
#include <thread>

#include "in_child.hpp"

namespace {

// This process's address space, in pages (0 when it cannot be read).
unsigned long mapped_pages() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long pages = 0;
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
    return pages;
}

// Threads that wait until the process ends, each on a stack the C library kept from a thread
// that ended before (a forked child inherits the parent's cache of them, and its first threads
// need no new memory): taken until a thread needs a stack of its own, so the next one does too.
void use_up_kept_stacks() {
    static std::mutex m;
    static std::condition_variable never;
    for (int i = 0; i < 64; ++i) {
        const unsigned long before = mapped_pages();
        std::thread([] {
            std::unique_lock<std::mutex> lk(m);
            never.wait(lk, [] { return false; });
        }).detach();
        if (mapped_pages() > before) return;
    }
}

// Caps this process's address space just above what it uses now: no thread can get a stack.
bool leave_no_room_for_a_thread() {
    use_up_kept_stacks();
    const unsigned long pages = mapped_pages();
    if (pages == 0) return false;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2u << 20);
    rlimit lim{cap, cap};
    return ::setrlimit(RLIMIT_AS, &lim) == 0;
}

}  // namespace

// With no thread to be had, a task that needs a new worker is refused at once with the reason:
// left in the queue, it would wait for a worker for ever.
TEST(TaskRuntime, ATaskThatNeedsAWorkerNoneCanBeStartedForIsRefusedAtOnce) {
    // 0: refused with the reason; 1: no cap; 2: taken without a word; 3: another failure.
    int refused = marnel::testkit::in_child([] {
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
