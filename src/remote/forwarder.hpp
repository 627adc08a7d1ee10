// The forwarders' loop: every item of a broadcast handed on in order until the broadcast ends,
// is cancelled or an item cannot be sent. A receiver that falls behind is reported in a line
// with how many items it lost, at most one line per interval: a slow client behind a flooding
// terminal lags over and over, and the counts of one interval are summed into one line.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marnel::remote {

inline constexpr auto kLagLogInterval = std::chrono::seconds(1);

class LagReport {
public:
    using Clock = std::chrono::steady_clock;

    // `what` opens the line: "[RemoteServer] {what}, missed {n} messages".
    explicit LagReport(std::string what, Clock::duration every = kLagLogInterval,
                       std::function<Clock::time_point()> now = &Clock::now)
        : what_(std::move(what)), every_(every), now_(std::move(now)) {}

    // Counts what one lag lost; the line, when one is due now.
    std::optional<std::string> lagged(uint64_t missed) {
        held_ += missed;
        return due();
    }

    // The line for the count held, once the interval since the last line has passed.
    std::optional<std::string> due() {
        if (held_ == 0) return std::nullopt;
        auto t = now_();
        if (logged_ && t - *logged_ < every_) return std::nullopt;
        logged_ = t;
        return take();
    }

    // How long a held count may still wait for its line; none when nothing is held.
    std::optional<Clock::duration> wait_left() const {
        if (held_ == 0) return std::nullopt;
        if (!logged_) return Clock::duration::zero();
        auto left = *logged_ + every_ - now_();
        return left > Clock::duration::zero() ? left : Clock::duration::zero();
    }

    // The line for whatever is still held.
    std::optional<std::string> flush() {
        if (held_ == 0) return std::nullopt;
        return take();
    }

private:
    std::string take() {
        std::string line = "[RemoteServer] " + what_ + ", missed " + std::to_string(held_) + " messages";
        held_ = 0;
        return line;
    }

    std::string what_;
    Clock::duration every_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> logged_;
    uint64_t held_ = 0;
};

// `send(items)` gets every item waiting, at most `most` at a time and in order, and answers
// false when they could not be sent; `log(line)` writes a line. A receiver that keeps up takes
// a few items at a time; one that was held up takes what piled up at once, so whatever it pays
// per send is paid once for all of them.
//
// When `more_coming(items)` says the items just taken are part of a stream, `linger()` lets the
// stream run on for a moment before what came meanwhile is taken too: a receiver that keeps up
// would otherwise pay for every small item (a wake-up, a frame, a write and the client's read),
// which on an idle machine costs more time than the items themselves.
template <class Rx, class MoreComing, class Linger, class SendAll, class Log>
void forward_gathered(Rx& rx, LagReport& lag, size_t most, MoreComing&& more_coming, Linger&& linger, SendAll&& send,
                      Log&& log) {
    auto report = [&](std::optional<std::string> line) {
        if (line) log(*line);
    };
    std::vector<typename Rx::value_type> items;
    for (;;) {
        items.clear();
        auto left = lag.wait_left();
        auto r = left ? rx.recv_many_for(*left, items, most) : rx.recv_many(items, most);
        if (r.is_empty()) {
            report(lag.due());
            continue;
        }
        if (r.is_closed()) break;
        if (r.is_lagged()) {
            report(lag.lagged(r.missed));
            continue;
        }
        std::optional<decltype(r)> after;
        if (items.size() < most && more_coming(items)) {
            linger();
            after = rx.recv_many_for(std::chrono::seconds(0), items, most - items.size());
        }
        // What was taken goes first: a lag or the end seen after it belongs after it.
        if (!send(items)) break;
        if (after && after->is_closed()) break;
        if (after && after->is_lagged()) {
            report(lag.lagged(after->missed));
            continue;
        }
        report(lag.due());
    }
    report(lag.flush());
}

template <class Rx, class SendAll, class Log>
void forward_batches(Rx& rx, LagReport& lag, size_t most, SendAll&& send, Log&& log) {
    forward_gathered(
        rx, lag, most, [](const auto&) { return false; }, [] {}, std::forward<SendAll>(send), std::forward<Log>(log));
}

// One item per send.
template <class Rx, class Send, class Log>
void forward_broadcast(Rx& rx, LagReport& lag, Send&& send, Log&& log) {
    forward_batches(
        rx, lag, 1, [&](const auto& items) { return send(items.front()); }, std::forward<Log>(log));
}

}  // namespace marnel::remote
