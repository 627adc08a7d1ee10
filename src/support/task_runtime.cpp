#include "support/task_runtime.hpp"

#include <chrono>
#include <thread>

#include "support/log.hpp"

namespace marnel {

TaskRuntime::TaskRuntime(size_t max_workers) : max_(max_workers == 0 ? 1 : max_workers) {}

TaskRuntime::~TaskRuntime() {
    std::unique_lock<std::mutex> lk(m_);
    stopping_ = true;
    cv_.notify_all();
    done_cv_.wait(lk, [&] { return workers_ == 0; });
}

TaskRuntime& TaskRuntime::global() {
    // Never destroyed: tasks still running at exit are dropped with the process.
    static TaskRuntime* rt = new TaskRuntime();
    return *rt;
}

size_t TaskRuntime::workers() const {
    std::lock_guard<std::mutex> g(m_);
    return workers_;
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::unique_lock<std::mutex> lk(m_);
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
        cv_.notify_one();
        return;
    }
    if (workers_ < max_) {
        ++workers_;
        lk.unlock();
        try {
            std::thread([this] { worker_loop(); }).detach();
        } catch (const std::exception& e) {
            log_line(std::string("[runtime] Failed to start a worker: ") + e.what());
            std::lock_guard<std::mutex> g(m_);
            --workers_;
        }
        return;
    }
    cv_.notify_one();
}

void TaskRuntime::worker_loop() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            bool got = cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!got || (stopping_ && queue_.empty())) break;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lk.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            log_line(std::string("[runtime] Task failed: ") + e.what());
        } catch (...) {
            log_line("[runtime] Task failed");
        }
        lk.lock();
    }
    --workers_;
    done_cv_.notify_all();
}

}  // namespace marnel
