// The runtime that runs every command task. Command bodies block (files, child processes), so
// the pool grows: a task never waits behind another while the pool is below its limit, and idle
// workers leave after a while.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace marnel {

class TaskRuntime {
public:
    explicit TaskRuntime(size_t max_workers = 256);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs the task detached on a worker; nothing joins or cancels it.
    void spawn(std::function<void()> task);

    size_t workers() const;

    // The process-wide runtime.
    static TaskRuntime& global();

private:
    void worker_loop();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> queue_;
    size_t max_;
    size_t workers_ = 0;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace marnel
