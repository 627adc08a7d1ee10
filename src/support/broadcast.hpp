// Broadcast<T>: a bounded many-receiver channel. Every receiver gets, in order, each item sent
// after it subscribed; one that falls more than `capacity` items behind loses the oldest and is
// told how many at its next receive. Sending never blocks and fails only when nobody listens.
// A receiver's waits can be ended from another thread through its Canceller. A receiver that
// is behind can take everything waiting in one receive. An item is let go once every receiver
// has taken it, so a large capacity costs memory only while some receiver is behind.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace marnel {

template <class T>
class Broadcast {
    struct State {
        explicit State(size_t c) : cap(c == 0 ? 1 : c) {}
        std::mutex m;
        std::condition_variable cv;
        size_t cap;
        std::vector<std::optional<T>> slots;  // item with sequence s sits in slots[s % cap]; grows up to cap
        uint64_t tail = 0;                    // sequence of the next item sent
        size_t senders = 0;
        std::list<uint64_t> cursors;  // each receiver's next sequence
        uint64_t kept = 0;            // the items before this one are let go

        uint64_t oldest() const { return tail > cap ? tail - cap : 0; }

        // Lets go of what every receiver has taken (a receiver that lost items has nothing of
        // its own left to hold).
        void release() {
            uint64_t low = tail;
            for (uint64_t c : cursors) low = std::min(low, c);
            for (uint64_t q = std::max(kept, oldest()); q < low; ++q) slots[q % cap].reset();
            kept = std::max(kept, low);
        }
    };

public:
    // What one receive gave: an item, the number of items lost to lag, the end of the channel
    // (every sender gone and everything read) or, for try/timed receives, nothing yet.
    struct Received {
        enum class Kind { Item, Lagged, Closed, Empty };
        Kind kind = Kind::Empty;
        std::optional<T> item;
        uint64_t missed = 0;

        bool is_item() const { return kind == Kind::Item; }
        bool is_lagged() const { return kind == Kind::Lagged; }
        bool is_closed() const { return kind == Kind::Closed; }
        bool is_empty() const { return kind == Kind::Empty; }
    };

    class Receiver;

    class Sender {
    public:
        Sender() = default;
        Sender(const Sender& o) : s_(o.s_) { add(); }
        Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
        Sender& operator=(Sender o) noexcept {
            std::swap(s_, o.s_);
            return *this;
        }
        ~Sender() { drop(); }

        // False (and the item is dropped) when no receiver exists.
        bool send(T item) {
            if (!s_) return false;
            {
                std::lock_guard<std::mutex> g(s_->m);
                if (s_->cursors.empty()) return false;
                if (s_->slots.size() < s_->cap) s_->slots.emplace_back(std::move(item));
                else s_->slots[s_->tail % s_->cap] = std::move(item);
                ++s_->tail;
            }
            s_->cv.notify_all();
            return true;
        }

        // A new receiver that gets the items sent from now on.
        Receiver subscribe() const { return Receiver(s_); }

        explicit operator bool() const { return s_ != nullptr; }

    private:
        friend class Broadcast;
        explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { add(); }
        void add() {
            if (!s_) return;
            std::lock_guard<std::mutex> g(s_->m);
            ++s_->senders;
        }
        void drop() {
            if (!s_) return;
            bool last;
            {
                std::lock_guard<std::mutex> g(s_->m);
                last = --s_->senders == 0;
            }
            if (last) s_->cv.notify_all();
            s_.reset();
        }
        std::shared_ptr<State> s_;
    };

    // Ends the waits of one receiver from another thread: the receive under way, and every
    // later one, answers Closed.
    class Canceller {
    public:
        Canceller() = default;
        void cancel() const {
            if (!s_) return;
            {
                std::lock_guard<std::mutex> g(s_->m);
                flag_->store(true);
            }
            s_->cv.notify_all();
        }

    private:
        friend class Receiver;
        Canceller(std::shared_ptr<State> s, std::shared_ptr<std::atomic<bool>> f)
            : s_(std::move(s)), flag_(std::move(f)) {}
        std::shared_ptr<State> s_;
        std::shared_ptr<std::atomic<bool>> flag_;
    };

    class Receiver {
    public:
        using value_type = T;
        Receiver() = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), cancelled_(std::move(o.cancelled_)), next_(o.next_) {}
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                drop();
                s_ = std::move(o.s_);
                cancelled_ = std::move(o.cancelled_);
                next_ = o.next_;
            }
            return *this;
        }

        Canceller canceller() const { return Canceller(s_, cancelled_); }
        ~Receiver() { drop(); }

        // Waits for the next item (or the lag report, or the end).
        Received recv() {
            std::unique_lock<std::mutex> lk(s_->m);
            s_->cv.wait(lk, [&] { return ready(); });
            return take(lk);
        }

        // Waits at most `d`; Empty when nothing came.
        template <class Rep, class Period>
        Received recv_for(std::chrono::duration<Rep, Period> d) {
            std::unique_lock<std::mutex> lk(s_->m);
            if (!s_->cv.wait_for(lk, d, [&] { return ready(); })) return {};
            return take(lk);
        }

        Received try_recv() {
            std::unique_lock<std::mutex> lk(s_->m);
            return take(lk);
        }

        // Like recv, but every item waiting, at most `most`, is appended to `out` under one
        // lock; the answer is an Item (with no item of its own) when some were taken.
        Received recv_many(std::vector<T>& out, size_t most) {
            std::unique_lock<std::mutex> lk(s_->m);
            s_->cv.wait(lk, [&] { return ready(); });
            return take_many(lk, out, most);
        }

        // Waits at most `d`; Empty when nothing came.
        template <class Rep, class Period>
        Received recv_many_for(std::chrono::duration<Rep, Period> d, std::vector<T>& out, size_t most) {
            std::unique_lock<std::mutex> lk(s_->m);
            if (!s_->cv.wait_for(lk, d, [&] { return ready(); })) return {};
            return take_many(lk, out, most);
        }

        explicit operator bool() const { return s_ != nullptr; }

    private:
        friend class Broadcast;
        explicit Receiver(std::shared_ptr<State> s)
            : s_(std::move(s)), cancelled_(std::make_shared<std::atomic<bool>>(false)) {
            std::lock_guard<std::mutex> g(s_->m);
            next_ = s_->cursors.insert(s_->cursors.end(), s_->tail);
        }
        bool ready() const { return *next_ < s_->tail || s_->senders == 0 || cancelled_->load(); }
        // Gives `each` up to `most` items in order; the kind of the answer.
        template <class Each>
        typename Received::Kind take_into(uint64_t& missed, size_t most, Each&& each) {
            if (cancelled_->load()) return Received::Kind::Closed;
            uint64_t& next = *next_;
            uint64_t oldest = s_->oldest();
            if (next < oldest) {
                missed = oldest - next;
                next = oldest;
                return Received::Kind::Lagged;
            }
            if (next < s_->tail) {
                for (size_t k = 0; k < most && next < s_->tail; ++k, ++next) each(*s_->slots[next % s_->cap]);
                s_->release();
                return Received::Kind::Item;
            }
            return s_->senders == 0 ? Received::Kind::Closed : Received::Kind::Empty;
        }
        Received take(std::unique_lock<std::mutex>&) {
            Received r;
            r.kind = take_into(r.missed, 1, [&](const T& item) { r.item = item; });
            return r;
        }
        Received take_many(std::unique_lock<std::mutex>&, std::vector<T>& out, size_t most) {
            Received r;
            r.kind = take_into(r.missed, most == 0 ? 1 : most, [&](const T& item) { out.push_back(item); });
            return r;
        }
        void drop() {
            if (!s_) return;
            {
                std::lock_guard<std::mutex> g(s_->m);
                s_->cursors.erase(next_);
                s_->release();
            }
            s_.reset();
        }
        std::shared_ptr<State> s_;
        std::shared_ptr<std::atomic<bool>> cancelled_;
        typename std::list<uint64_t>::iterator next_;  // this receiver's place in its channel's cursors
    };

    // A new channel holding at most `capacity` unread items per receiver.
    static std::pair<Sender, Receiver> channel(size_t capacity) {
        auto s = std::make_shared<State>(capacity);
        Sender tx(s);
        Receiver rx(s);
        return {std::move(tx), std::move(rx)};
    }
};

}  // namespace marnel
