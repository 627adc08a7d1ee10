/*
 * Counts the bytes sent per event against the window the page opened, and makes emitters wait
 * while too many are unacknowledged. An emitter takes its gate from OutputFlow, calls wait_room
 * before sending and sent for what it sends; page messages reach the same gate through receive.
 * OutputFlow's mutex guards the map and each gate's own mutex its counts.
 */
#include "support/output_flow.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace marnel {

namespace {
// Nothing signals the condition variable when give_up turns true, so a waiter wakes this often to
// ask again.
constexpr std::chrono::milliseconds kSlice{20};
}

void FlowGate::sent(size_t bytes) {
    std::lock_guard<std::mutex> g(m_);
    // Without a window nothing is counted, since no acknowledgement would bring the count down.
    if (window_ > 0) outstanding_ += bytes;
}

void FlowGate::wait_room(const std::function<bool()>& give_up) {
    std::unique_lock<std::mutex> lk(m_);
    // With a window of 100, 99 outstanding bytes pass at once, while 100 wait until 50 or fewer
    // remain.
    if (window_ == 0 || outstanding_ < window_) return;
    // Once held back, wait until half the window is free: output then leaves in bursts the
    // page takes in a few deliveries, not one small delivery per acknowledgement.
    while (window_ > 0 && outstanding_ > window_ / 2) {
        if (std::chrono::steady_clock::now() - last_ack_ >= kStall) return;
        if (give_up && give_up()) return;
        cv_.wait_for(lk, kSlice);
    }
}

void FlowGate::open(size_t window) {
    {
        std::lock_guard<std::mutex> g(m_);
        window_ = window;
        outstanding_ = 0;
        last_ack_ = std::chrono::steady_clock::now();
    }
    cv_.notify_all();
}

void FlowGate::consumed(size_t bytes) {
    {
        std::lock_guard<std::mutex> g(m_);
        // Stops at 0, as an acknowledgement may cover bytes sent before open() cleared the count.
        outstanding_ = bytes >= outstanding_ ? 0 : outstanding_ - bytes;
        last_ack_ = std::chrono::steady_clock::now();
    }
    cv_.notify_all();
}

std::shared_ptr<FlowGate> OutputFlow::gate(std::string_view event) {
    std::lock_guard<std::mutex> g(m_);
    auto it = gates_.find(event);
    if (it == gates_.end()) it = gates_.emplace(std::string(event), std::make_shared<FlowGate>()).first;
    return it->second;
}

void OutputFlow::receive(const json::Value& m) {
    if (!m.is_object() || !m.contains("event") || !m["event"].is_string()) return;
    auto count = [&](const char* key) -> std::optional<size_t> {
        if (!m.contains(key) || !m[key].is_number_unsigned()) return std::nullopt;
        uint64_t v = m[key].get<uint64_t>();
        return static_cast<size_t>(std::min<uint64_t>(v, std::numeric_limits<size_t>::max()));
    };
    const auto& event = m["event"].get_ref<const std::string&>();
    if (auto w = count("window")) {
        if (*w == 0) {
            std::shared_ptr<FlowGate> gone;
            {
                std::lock_guard<std::mutex> g(m_);
                auto it = gates_.find(event);
                if (it == gates_.end()) return;
                // Two owners are the map and this copy, which keeps the gate alive past the erase
                // so its waiters can be woken below.
                gone = it->second;
                // Nobody else holds it: the terminal is gone, so is the entry.
                if (gone.use_count() == 2) gates_.erase(it);
            }
            gone->open(0);
            return;
        }
        gate(event)->open(*w);
    } else if (auto n = count("consumed")) {
        std::shared_ptr<FlowGate> g;
        {
            std::lock_guard<std::mutex> lk(m_);
            auto it = gates_.find(event);
            // A late acknowledgement makes no new entry.
            if (it == gates_.end()) return;
            g = it->second;
        }
        g->consumed(*n);
    }
}

void OutputFlow::reset() {
    std::map<std::string, std::shared_ptr<FlowGate>, std::less<>> gates;
    {
        std::lock_guard<std::mutex> g(m_);
        gates.swap(gates_);
        // Gates still held by a running terminal stay, closed, so a new page can open them again.
        for (auto& [name, gate] : gates)
            if (gate.use_count() > 1) gates_.emplace(name, gate);
    }
    for (auto& [name, gate] : gates) gate->open(0);
}

}  // namespace marnel
