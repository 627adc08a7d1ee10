// Every reader of the agent's files runs every row of the agreement table: the whole-line reader,
// the streamed reader at a few piece sizes, the session store's line reader and what the store
// shows (first prompt, last message), the settings readers and edits, and the ~/.claude.json
// reader of the MCP servers. Readers that see less of a value map the row into their view.
#include <gtest/gtest.h>

#include "commands/hooks/agent_settings.hpp"
#include "commands/mcp/config.hpp"
#include "commands/sessions/json.hpp"
#include "commands/sessions/long_line.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/settings/project_settings.hpp"
#include "json_agreement_cases.hpp"
#include "sessions_fixture.hpp"
#include "support/shared_json.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"
#include "test_home.hpp"

using namespace marnel;
using testkit::agreement_cases;
using testkit::AgreementCase;

namespace {

// What a reader that sees only strings sees of a value: "text:" and the string, or the kind of
// value ("array", "other"), or "refused".
std::string seen_as_text(const std::optional<std::string>& value) {
    if (!value) return "refused";
    json::Value v = json::Value::parse(*value);
    if (v.is_string()) return "text:" + v.get<std::string>();
    return v.is_array() ? "array" : "other";
}
std::optional<std::string> strict_or_lossy(const AgreementCase& c, bool lossy) {
    return lossy && c.lossy ? c.lossy : c.value;
}

TEST(JsonAgreement, TheWholeLineReader) {
    for (const auto& c : agreement_cases()) {
        SCOPED_TRACE(c.what);
        auto node = json::parse_agent_node(c.text);
        auto value = json::parse_agent_value(c.text);
        ASSERT_EQ(node.ok(), c.value.has_value()) << (node.ok() ? "" : node.error());
        ASSERT_EQ(value.ok(), c.value.has_value());
        if (!c.value) continue;
        EXPECT_EQ(json::compact(json::to_value(*node)), *c.value);
        EXPECT_EQ(json::compact(*value), *c.value);
        EXPECT_EQ(json::indented_sorted(*node), c.kept.empty() ? json::indented(*value) : c.kept);
    }
}

// A transcript line with the row as its message's content, two levels down.
constexpr size_t kContentDepth = 2;
std::string content_line(const std::string& value) {
    return R"({"type":"user","sessionId":"s1","message":{"role":"user","content":)" + value + "}}";
}

// What the streamed reader tells of the content, in seen_as_text's words.
class ContentWatch final : public sessions::detail::LineWatcher, sessions::detail::TextSink {
public:
    void content(sessions::detail::ContentKind k) override {
        kind_ = k;
        text_.clear();
    }
    TextSink* text(bool element, uint64_t) override { return element ? nullptr : this; }
    bool take(std::string_view piece) override {
        text_.append(piece);
        return true;
    }
    std::string seen() const {
        using sessions::detail::ContentKind;
        if (kind_ == ContentKind::String) return "text:" + text_;
        return kind_ == ContentKind::Array ? "array" : "other";
    }

private:
    sessions::detail::ContentKind kind_ = sessions::detail::ContentKind::Other;
    std::string text_;
};

TEST(JsonAgreement, TheStreamedReaderAtEveryPieceSize) {
    for (const auto& c : agreement_cases(kContentDepth)) {
        SCOPED_TRACE(c.what);
        const std::string line = content_line(c.text);
        for (size_t chunk : {size_t{1}, size_t{7}, line.size()}) {
            for (bool lossy : {false, true}) {
                SCOPED_TRACE("pieces of " + std::to_string(chunk) + (lossy ? ", lossy" : ""));
                ContentWatch watch;
                const bool read =
                    sessions::detail::read_long_line(sessions::detail::memory_line(line, chunk)(0), watch, lossy);
                EXPECT_EQ(read ? watch.seen() : "refused", seen_as_text(strict_or_lossy(c, lossy)));
            }
        }
    }
}

TEST(JsonAgreement, TheSessionStoresLineReader) {
    sessions::detail::LineReader reader;
    for (const auto& c : agreement_cases(kContentDepth)) {
        SCOPED_TRACE(c.what);
        sessions::detail::LineView v;
        std::string seen = "refused";
        if (reader.read(content_line(c.text), false, v)) {
            using Content = sessions::detail::LineView::Content;
            seen = v.content == Content::String  ? "text:" + std::string(v.content_text)
                   : v.content == Content::Array ? "array"
                                                 : "other";
        }
        EXPECT_EQ(seen, seen_as_text(c.value));
    }
}

// A session whose first prompt and last reply are the row when the store takes it, and the lines
// beside them otherwise. The reply is trimmed and cut.
class JsonAgreementStore : public fixtures::SessionStoreTest {
protected:
    static constexpr size_t kReplyDepth = 4;  // the line, its message, the content, the element
    void check(const AgreementCase& prompt, const AgreementCase& reply) {
        home.file("-work-app", "s1.jsonl",
                  {content_line(prompt.text), content_line(R"("fallback")"),
                   R"({"type":"assistant","sessionId":"s1","message":{"role":"assistant","content":)"
                   R"([{"type":"text","text":"earlier"}]}})",
                   R"({"type":"assistant","sessionId":"s1","message":{"role":"assistant","content":)"
                   R"([{"type":"text","text":)" +
                       reply.text + "}]}}"},
                  2000);
        const std::string p = seen_as_text(prompt.value);
        const std::string want_prompt = p.rfind("text:", 0) == 0 ? p.substr(5) : "fallback";
        std::string want_reply = "earlier";
        const std::string r = seen_as_text(reply.value);
        if (r.rfind("text:", 0) == 0 && !utf::trim_white_space(r.substr(5)).empty())
            want_reply = truncate_with_ellipsis(utf::trim_white_space(r.substr(5)), 100);

        auto rows = sessions::get_sessions("/work/app");
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].firstPrompt, want_prompt);
        auto last = sessions::get_last_message("s1");
        if (reply.lossy) {  // a transcript with bytes that are not UTF-8 has no last message
            ASSERT_FALSE(last);
            EXPECT_EQ(last.error(), "stream did not contain valid UTF-8");
            return;
        }
        ASSERT_TRUE(last) << last.error();
        EXPECT_EQ(*last, want_reply);
    }
};

TEST_F(JsonAgreementStore, TheFirstPromptAndTheLastMessage) {
    const auto prompts = agreement_cases(kContentDepth), replies = agreement_cases(kReplyDepth);
    for (size_t i = 0; i < prompts.size(); ++i) {
        SCOPED_TRACE(prompts[i].what);
        check(prompts[i], replies[i]);
        SCOPED_TRACE("every line streamed");
        fixtures::Streamed streamed(1, 7);
        check(prompts[i], replies[i]);
    }
}

TEST(JsonAgreement, TheSettingsReadersAndEdits) {
    for (const auto& c : agreement_cases(1)) {
        SCOPED_TRACE(c.what);
        testkit::TempHome home;
        const std::string before = R"({"note":)" + c.text + R"(,"permissions":{"allow":["Read"]}})";
        const auto file = home.write(".claude/settings.json", before);
        // A settings file that is not UTF-8 is refused as it is read.
        auto text = hooks::agent_settings::read_settings_text(file);
        ASSERT_EQ(text.ok(), !c.lossy);
        auto read = settings::project::read_claude_settings(file, std::nullopt);
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->has_value(), c.value.has_value());
        if (*read) {
            EXPECT_EQ((*read)->permissions.allow, std::vector<std::string>{"Read"});
        }

        std::optional<std::string> note;
        auto edited = shared_json::edit(file, {}, [&](shared_json::Document& doc) -> Result<bool> {
            if (auto v = doc.get({"note"})) note = json::compact(*v);
            if (auto s = doc.set({"mine"}, json::Value(1)); !s) return std::move(s).take_error();
            return true;
        });
        ASSERT_EQ(edited.ok(), c.value.has_value());
        const std::string after = testkit::slurp(file);
        if (!c.value) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(note, c.value);
        auto again = json::parse_agent_value(after);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(json::compact((*again)["note"]), *c.value);
        if (!c.kept.empty() && c.kept.find('\n') == std::string::npos) {
            EXPECT_NE(after.find("\"note\": " + c.kept + ",\n"), std::string::npos) << after;
        }
    }
}

TEST(JsonAgreement, TheMcpServersOfClaudeJson) {
    for (const auto& c : agreement_cases(3)) {
        SCOPED_TRACE(c.what);
        testkit::TempHome home;
        const auto file = home.write(".claude.json", R"({"mcpServers":{"a":{"v":)" + c.text + "}}}");
        auto servers = mcp::read_mcp_server_map(file);
        ASSERT_TRUE(servers) << servers.error();
        ASSERT_EQ(servers->size(), c.value ? 1u : 0u);
        if (c.value) {
            EXPECT_EQ(json::compact((*servers)["a"]["v"]), *c.value);
        }
    }
}

}  // namespace
