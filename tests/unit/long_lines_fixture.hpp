// Transcripts whose lines are many megabytes long, for the session store's tests of what its
// calls hold and read; and a call run as the dispatcher runs it.
#pragma once
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "commands/sessions/sessions.hpp"
#include "sessions_fixture.hpp"
#include "test_reply.hpp"

namespace marnel::fixtures {

// Transcripts with lines of many megabytes, each written without being built in memory, and the
// calls that read them: what they answer, how much they read and how much memory they take.
class LongLines : public SessionStoreTest {
protected:
    static constexpr size_t kBig = 24u << 20;
    static constexpr const char* kUnit = "lorem ipsum dolor \\n";  // repeated inside a string

    // A line: `head`, then `unit` (kUnit when empty) repeated to about `filler` bytes, then `tail`.
    struct Line {
        std::string head;
        size_t filler = 0;
        std::string tail;
        std::string unit;
    };
    fs::path transcript(const std::vector<Line>& lines) {
        fs::path p = home.folder("-home-me-app") / "big.jsonl";
        std::ofstream f(p, std::ios::binary);
        for (const auto& l : lines) {
            std::string block;
            while (block.size() < (1u << 20)) block += l.unit.empty() ? kUnit : l.unit;
            f << l.head;
            for (size_t n = 0; n < l.filler; n += block.size()) f << block;
            f << l.tail << "\n";
        }
        return p;
    }
    // A call as the dispatcher makes it, with `page` behind the call's channels: its answer.
    struct Answered {
        bool ok = false;
        std::string text;
    };
    static Answered run(const std::string& name, json::Value args, std::shared_ptr<commands::PageLink> page = nullptr) {
        auto reply = std::make_shared<test::Answer>();
        commands::Call c;
        c.name = name;
        c.args = std::move(args);
        c.reply = reply;
        c.app = app::make_app(std::move(page), nullptr);
        app::run_call(*app::find_command(name), c);
        return Answered{reply->ok, std::move(reply->text)};
    }
    std::vector<sessions::SessionSearchResult> search(const std::optional<std::string>& q) {
        std::vector<sessions::SessionSearchResult> got;
        Status st = sessions::search_sessions(q, 20, [&](const sessions::SessionSearchResult& r) { got.push_back(r); });
        EXPECT_TRUE(st) << st.error();
        return got;
    }
    static std::string tool_result_head() {
        return R"({"sessionId":"big","type":"user","message":{"role":"user","content":[{"type":"tool_result","content":")";
    }
};

}  // namespace marnel::fixtures
