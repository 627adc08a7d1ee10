// Holding bulk output back while the page is behind. The page opens a window for an event (how
// many payload bytes of it may be on their way or waiting to be parsed) and acknowledges what it
// has parsed; whoever emits that event waits for room before sending more. An event the page
// opened no window for is never held back, so pages and hosts that know nothing of this work
// as before.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace marnel {

class FlowGate {
public:
    // A page that stops acknowledging (hung, or its timers stopped) holds its emitters back no
    // longer than this; output then flows unchecked until it acknowledges again.
    static constexpr std::chrono::milliseconds kStall{10000};

    void sent(size_t bytes);
    // When the page holds a full window, blocks until it has acknowledged half of it, closed the
    // window, not acknowledged for kStall, or give_up() turns true (asked every few
    // milliseconds).
    void wait_room(const std::function<bool()>& give_up);

    void open(size_t window);  // 0 closes
    void consumed(size_t bytes);

private:
    std::mutex m_;
    std::condition_variable cv_;
    size_t window_ = 0;
    size_t outstanding_ = 0;
    std::chrono::steady_clock::time_point last_ack_{};
};

class OutputFlow {
public:
    // The gate of an event, made on first use; the same event always names the same gate.
    std::shared_ptr<FlowGate> gate(std::string_view event);
    // A page message {"kind":"flow","event":E,"window":N} (N = 0 closes) or
    // {"kind":"flow","event":E,"consumed":N}; malformed ones are ignored.
    void receive(const json::Value& message);
    // A new page: every window closes and whoever waits goes on.
    void reset();

private:
    std::mutex m_;
    std::map<std::string, std::shared_ptr<FlowGate>, std::less<>> gates_;
};

}  // namespace marnel
