#include "support/task_runtime.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "support/log.hpp"

namespace marnel {

TaskRuntime::TaskRuntime(size_t max_workers) : max_(max_workers == 0 ? 1 : max_workers) {}

TaskRuntime::~TaskRuntime() {
    std::unique_lock<std::mutex> lk(m_);
    stopping_ = true;
    cv_.notify_all();
    done_cv_.wait(lk, [&] { return workers_ == 0 && starting_ == 0; });
}

TaskRuntime& TaskRuntime::global() {
    // Never destroyed: tasks still running at exit are dropped with the process.
    static TaskRuntime* rt = new TaskRuntime();
    return *rt;
}

size_t TaskRuntime::workers() const {
    std::lock_guard<std::mutex> g(m_);
    return workers_ + starting_;
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::unique_lock<std::mutex> lk(m_);
    if (idle_ > queue_.size() || workers_ + starting_ >= max_) {
        queue_.push_back(std::move(task));
        cv_.notify_one();
        return;
    }
    ++starting_;
    lk.unlock();
    // The new worker begins with this task, never queued: a worker that does not start leaves
    // the task with nobody, and the caller answers it. (Queued, it could wait for ever: the
    // busy workers may run tasks that last as long as the program.)
    try {
        std::thread([this, first = std::move(task)]() mutable { worker_loop(std::move(first)); }).detach();
    } catch (...) {
        // No thread, or no memory for one: the count is put right before anything else, which
        // may itself fail for want of memory.
        lk.lock();
        --starting_;
        done_cv_.notify_all();
        lk.unlock();
        try {
            throw;
        } catch (const std::system_error& e) {
            log_parts({"[runtime] Failed to start a worker: ", e.what()});
            throw std::runtime_error(std::string("Failed to start a worker: ") + e.what());
        }
    }
}

void TaskRuntime::worker_loop(std::function<void()> first) {
    std::unique_lock<std::mutex> lk(m_);
    --starting_;
    ++workers_;
    for (;;) {
        std::function<void()> task;
        if (first) {
            task = std::move(first);
            first = nullptr;
        } else {
            if (queue_.empty()) {
                ++idle_;
                bool got = cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !queue_.empty() || stopping_; });
                --idle_;
                if (!got || (stopping_ && queue_.empty())) break;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        lk.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            log_parts({"[runtime] Task failed: ", e.what()});
        } catch (...) {
            log_line("[runtime] Task failed");
        }
        task = nullptr;
        lk.lock();
    }
    --workers_;
    done_cv_.notify_all();
}

}  // namespace marnel
