// The terminal commands through the real dispatcher and task runtime: a terminal whose program
// does not read its input holds no worker, so every other call keeps its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "pty/pty_manager.hpp"
#include "pty_test_page.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace std::chrono_literals;

namespace {

struct Answers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::string>> got;  // by call
    std::vector<int> count;

    explicit Answers(size_t n) : got(n), count(n, 0) {}
    bool wait(size_t i, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, limit, [&] { return count[i] > 0; });
    }
};

class IndexedReply : public commands::Reply {
public:
    IndexedReply(std::shared_ptr<Answers> a, size_t i) : a_(std::move(a)), i_(i) {}

protected:
    void on_resolve(std::string t) override { set(true, std::move(t)); }
    void on_reject(std::string t) override { set(false, std::move(t)); }

private:
    void set(bool ok, std::string t) {
        std::lock_guard<std::mutex> g(a_->m);
        a_->got[i_] = {ok, std::move(t)};
        ++a_->count[i_];
        a_->cv.notify_all();
    }
    std::shared_ptr<Answers> a_;
    size_t i_;
};

void dispatch(const std::shared_ptr<commands::App>& app, const std::string& name, json::Value args,
              const std::shared_ptr<Answers>& a, size_t i) {
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.reply = std::make_shared<IndexedReply>(a, i);
    c.app = app;
    ASSERT_TRUE(app::invoke_dispatch(std::move(c)));
}

}  // namespace

// More writes to a stuck terminal than the runtime has workers: a settings call, a write to
// another terminal and the stuck terminal's kill are all answered, and so, at the kill, is every
// write that waited.
TEST(PtyCommands, AStuckTerminalHoldsNoWorker) {
    testkit::TempHome home;
    auto page = std::make_shared<pty_test::RecordingPage>();
    auto app = app::make_app(page, nullptr);
    platform::PtyCommand stuck{"/bin/sh", {"-c", "stty raw -echo; echo ready; exec sleep 1000"}};
    platform::PtyCommand reader{"/bin/sh", {"-c", "stty -echo; read line; echo got-$line; exec sleep 1000"}};
    ASSERT_TRUE(app->pty->start(page, "stuck", 80, 24, stuck, "/"));
    ASSERT_TRUE(app->pty->start(page, "other", 80, 24, reader, "/"));
    ASSERT_TRUE(page->wait_text("stuck", "ready"));

    constexpr size_t kWrites = 300;
    const size_t config = kWrites, other = kWrites + 1, kill = kWrites + 2;
    auto a = std::make_shared<Answers>(kWrites + 3);
    const std::string chunk(64 * 1024, 'x');
    for (size_t i = 0; i < kWrites; ++i) dispatch(app, "pty_write", {{"id", "stuck"}, {"data", chunk}}, a, i);
    dispatch(app, "get_shell_config", json::Value::object(), a, config);
    dispatch(app, "pty_write", {{"id", "other"}, {"data", "hello\n"}}, a, other);
    bool answered = a->wait(config, 30s) && a->wait(other, 30s);
    if (!answered) static_cast<void>(app->pty->kill("stuck"));  // lets the workers go before the test fails
    ASSERT_TRUE(answered) << "the runtime's workers are held by the stuck terminal";
    EXPECT_TRUE(a->got[config].first) << a->got[config].second;
    EXPECT_TRUE(a->got[other].first) << a->got[other].second;
    EXPECT_TRUE(page->wait_text("other", "got-hello"));

    dispatch(app, "pty_kill", {{"id", "stuck"}}, a, kill);
    ASSERT_TRUE(a->wait(kill, 30s));
    EXPECT_TRUE(a->got[kill].first) << a->got[kill].second;
    size_t failed = 0;
    for (size_t i = 0; i < kWrites; ++i) {
        ASSERT_TRUE(a->wait(i, 30s)) << "write " << i << " never answered";
        if (!a->got[i].first) ++failed;
    }
    EXPECT_GT(failed, 0u) << "writes the child never read are answered with an error";
    ASSERT_TRUE(app->pty->kill("other"));
    std::lock_guard<std::mutex> g(a->m);
    for (int n : a->count) EXPECT_EQ(n, 1);
}
