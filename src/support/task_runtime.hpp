// The runtime that runs every command task. Command bodies block (files, child processes), so
// the pool grows: a task never waits behind another while the pool is below its limit, and idle
// workers leave after a while. When a task needs a new worker and the system starts no thread
// (a thread limit, an address-space cap), spawn fails at once and the task is the caller's to
// answer.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace marnel {

class TaskRuntime {
public:
    explicit TaskRuntime(size_t max_workers = 256);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs the task detached on a worker; nothing joins or cancels it. Throws std::runtime_error
    // ("Failed to start a worker: " and the system's reason) when it needed a new worker and
    // none could be started: the task is then dropped unrun.
    void spawn(std::function<void()> task);

    size_t workers() const;

    // The process-wide runtime.
    static TaskRuntime& global();

private:
    void worker_loop(std::function<void()> first);

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> queue_;
    size_t max_;
    size_t workers_ = 0;   // running worker_loop
    size_t starting_ = 0;  // asked of the system, not running yet
    size_t idle_ = 0;
    bool stopping_ = false;
};

// The handle of a task started by start_task: its answer, or what it threw. Dropped before the
// task has ended, it waits for the end: a call that answers while a task it started still runs
// would leave that task's work (a git child, a folder of its own) outliving the call, and a
// program that exits on the answer would cut the work short.
template <class T>
class Task {
public:
    explicit Task(std::future<T> f) : f_(std::move(f)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            wait();
            f_ = std::move(o.f_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { wait(); }

    // Waits for the task to end; nothing once its answer has been taken.
    void wait() const {
        if (f_.valid()) f_.wait();
    }
    // The task's answer, or rethrows what it threw; once only.
    T get() { return f_.get(); }

private:
    std::future<T> f_;
};

// Runs `work` on the process-wide runtime and answers its handle. The task holds copies of what
// it uses. Throws as spawn does.
template <class T, class Work>
Task<T> start_task(Work work) {
    auto done = std::make_shared<std::promise<T>>();
    // A handle only for a task that runs: one refused a worker has nothing to wait for.
    auto fut = done->get_future();
    TaskRuntime::global().spawn([done, work = std::move(work)]() mutable {
        try {
            done->set_value(work());
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    return Task<T>(std::move(fut));
}

}  // namespace marnel
