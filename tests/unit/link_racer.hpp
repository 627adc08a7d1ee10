// A racer for the tests of commands that check a place and then act in it: a thread that swaps
// a folder or file on the way for a link to somewhere outside and back, once in the midst of
// each call of the command. A round puts the real entry aside under another name, puts the link
// in its place, then the real entry again, and lets the test refill it (a removed skill comes
// back) before the round ends.
//
//   LinkRacer racer(project / ".claude", outside);
//   for (...) { racer.begin_call(); command(); ASSERT_TRUE(racer.await_round()); check(); }
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace marnel::testkit {

class LinkRacer {
public:
    // `entry` is swapped for a link to `outside`; `refill` is given the entry back in its place.
    LinkRacer(std::filesystem::path entry, std::filesystem::path outside,
              std::function<void(const std::filesystem::path&)> refill = {})
        : entry_(std::move(entry)),
          aside_(entry_.string() + ".aside"),
          outside_(std::move(outside)),
          refill_(std::move(refill)),
          thread_([this] { run(); }) {}
    LinkRacer(const LinkRacer&) = delete;
    LinkRacer& operator=(const LinkRacer&) = delete;
    // Stops and leaves the real entry in its place.
    ~LinkRacer() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        ++calls_;
        calls_.notify_one();
        thread_.join();
    }
    // The test is about to call the command: the next round begins.
    void begin_call() {
        ++calls_;
        calls_.notify_one();
    }
    // Waits for that round to end with the real entry back in its place; false only when it has
    // not ended in five minutes (a last-resort guard: the racer never waits for anything itself).
    bool await_round() {
        std::unique_lock lk(m_);
        return ended_.wait_for(lk, std::chrono::minutes(5), [&] { return rounds_ >= calls_; });
    }
    // Rounds in which the link stood in the entry's place.
    long swaps() const { return swaps_; }

private:
    // Both sides sleep while they wait, and the racer's delay within a call is counted work,
    // not yields: a yield on a loaded machine can hand the core away for a whole time slice,
    // which stretched one round to a tenth of a second on two busy cores.
    void run() {
        for (long round = 0;; ++round) {
            for (long c = calls_; rounds_ == c; c = calls_) calls_.wait(c);
            if (stop_) return;
            // The swap comes a little later into the call each round, over a spread of them.
            spin(round % 64);
            if (::rename(entry_.c_str(), aside_.c_str()) == 0) {
                if (::symlink(outside_.c_str(), entry_.c_str()) == 0) {
                    ++swaps_;
                    spin(round % 8);
                    ::unlink(entry_.c_str());
                }
                restore();
            }
            if (refill_) refill_(entry_);
            {
                std::lock_guard g(m_);
                ++rounds_;
            }
            ended_.notify_one();
        }
    }
    // About as long as that many system calls on an idle machine.
    static void spin(long steps) {
        for (long k = 0; k < steps * 500; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // The command may have made a new entry meanwhile (a folder, a written file): the real one
    // takes its place.
    void restore() {
        for (;;) {
            if (::rename(aside_.c_str(), entry_.c_str()) == 0 || errno == ENOENT) return;
            std::error_code ec;
            std::filesystem::remove_all(entry_, ec);  // a link is removed as a link
        }
    }

    std::filesystem::path entry_, aside_, outside_;
    std::function<void(const std::filesystem::path&)> refill_;
    std::atomic<bool> stop_{false};
    std::atomic<long> calls_{0}, rounds_{0}, swaps_{0};
    std::mutex m_;
    std::condition_variable ended_;
    std::thread thread_;
};

// A racer that runs on its own while the test lets it: it exchanges two entries of a folder
// (a folder and a link beside it) in one step, over and over, so the folder's name names the
// link for a while and then the folder again, and never names nothing. Paused, it leaves both
// where they began. With `rest`, it lets others run that many times (yields) after each
// exchange and its undoing, so the folder's name names the link only now and then.
//
//   ExchangeRacer racer(project / ".wt", project / ".wt-link");
//   for (...) { racer.resume(); command(); racer.pause(); check(); refill(); }
class ExchangeRacer {
public:
    ExchangeRacer(std::filesystem::path a, std::filesystem::path b, long rest = 0)
        : a_(std::move(a)), b_(std::move(b)), rest_(rest), thread_([this] { run(); }) {}
    ExchangeRacer(const ExchangeRacer&) = delete;
    ExchangeRacer& operator=(const ExchangeRacer&) = delete;
    ~ExchangeRacer() {
        stop_ = true;
        resume();
        thread_.join();
    }

    void resume() {
        running_ = true;
        ++resumes_;
        resumes_.notify_one();
    }
    // Returns once the racer has stopped with both entries back in their places.
    void pause() {
        // Counted first: once the racer sees it is to stop, it sees this pause too.
        const long asked = ++pauses_;
        running_ = false;
        for (long seen = parked_; seen < asked; seen = parked_) parked_.wait(seen);
    }
    // Exchanges made and undone.
    long swaps() const { return swaps_; }

private:
    void run() {
        // The racer sleeps on the count of resumes, not on running_: a resume followed at once by
        // a pause (a quick call) leaves running_ as it was, and would never wake it to park again.
        long seen_resumes = 0;
        while (!stop_) {
            if (!running_) {
                parked_ = pauses_.load();
                parked_.notify_all();
                resumes_.wait(seen_resumes);
                seen_resumes = resumes_.load();
                continue;
            }
            if (exchange()) {
                ++swaps_;
                while (!exchange()) std::this_thread::yield();
            }
            for (long k = 0; k < rest_ && running_; ++k) std::this_thread::yield();
        }
    }
    bool exchange() { return ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0; }

    std::filesystem::path a_, b_;
    const long rest_;
    std::atomic<bool> stop_{false}, running_{false};
    std::atomic<long> pauses_{0}, parked_{0}, swaps_{0}, resumes_{0};
    std::thread thread_;
};

}  // namespace marnel::testkit
