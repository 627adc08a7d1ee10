// A JSON tree costs memory by its text's bytes, not by how many values are packed into them:
// every tree reader either reads a text within its room (ten times its size beyond a first
// megabyte) or refuses it at once, and the agent's large files of real data still read.
#include <gtest/gtest.h>
#include <malloc.h>

#include "commands/mcp/config.hpp"
#include "commands/sessions/store.hpp"
#include "resource_use.hpp"
#include "support/json.hpp"
#include "support/json_shape.hpp"
#include "test_home.hpp"

using namespace marnel;

namespace {

// About `bytes` of `item` repeated inside `open` … `close`, separated by commas.
std::string repeated(const std::string& open, const std::string& item, const std::string& close, size_t bytes) {
    std::string s = open;
    for (size_t k = 0; s.size() < bytes; ++k) {
        if (k > 0) s += ',';
        s += item;
    }
    return s + close;
}

// Members named by their number, each with the same value.
std::string members(const std::string& value, size_t bytes) {
    std::string s = "{";
    for (size_t k = 0; s.size() < bytes; ++k) s += (k ? ",\"" : "\"") + std::to_string(k) + "\":" + value;
    return s + "}";
}

// A ~/.claude.json as the agent writes it, of about `bytes`: indented, many projects each with
// the agent's own bookkeeping and a history of short prompts, the servers last.
std::string claude_json(size_t bytes) {
    std::string s = "{\n  \"numStartups\": 412,\n  \"projects\": {";
    for (size_t p = 0; s.size() < bytes; ++p) {
        s += std::string(p ? "," : "") + "\n    \"/home/me/work/project-" + std::to_string(p) + "\": {\n";
        s += "      \"allowedTools\": [],\n      \"history\": [";
        for (int h = 0; h < 20; ++h)
            s += std::string(h ? "," : "") + "\n        {\n          \"display\": \"fix the build " +
                 std::to_string(h) + "\",\n          \"pastedContents\": {}\n        }";
        s += "\n      ],\n      \"mcpServers\": {},\n      \"hasTrustDialogAccepted\": true,\n";
        s += "      \"lastCost\": 0.4213,\n      \"lastAPIDuration\": 81234,\n      \"lastLinesAdded\": 12,\n";
        s += "      \"lastTotalInputTokens\": 123456,\n      \"lastTotalCacheReadInputTokens\": 2345678,\n";
        s += "      \"lastSessionId\": \"4f6c2a1e-1234-4abc-9def-0123456789ab\"\n    }";
    }
    return s + "\n  },\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"npx\"\n    }\n  }\n}";
}

}  // namespace

TEST(JsonTreeRoom, EveryTreeReaderReadsWithinItsRoomOrRefuses) {
    const size_t size = 2u << 20;
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a flat list of zeros", repeated("[", "0", "]", size)},
        {"tiny members", members("0", size)},
        {"empty lists in a list", repeated("[", "[]", "]", size)},
        {"empty objects as members", members("{}", size)},
        {"texts just too long to be held in place", repeated("[", "\"" + std::string(16, 'a') + "\"", "]", size)},
        {"half pairs, each kept as its literal", repeated("[", "\"\\ud800\"", "]", size)},
        {"long numbers, each kept as its text", repeated("[", "1234567890123456789012", "]", size)},
        {"the agent's own file", claude_json(size)},
    };
    using Reader = std::function<bool(std::string_view)>;
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"strict tree", [](std::string_view t) { return json::parse_node(t).ok(); }},
        {"agent's tree", [](std::string_view t) { return json::parse_agent_node(t).ok(); }},
        {"strict value", [](std::string_view t) { return json::parse_value(t).ok(); }},
        {"agent's value", [](std::string_view t) { return json::parse_agent_value(t).ok(); }},
        {"outside value", [](std::string_view t) { return !json::parse_outside(t).is_discarded(); }},
        {"sessions index", [](std::string_view t) { return sessions::parse_sessions_index(t).has_value(); }},
    };
    for (const auto& c : cases) {
        for (const auto& [name, read] : readers) {
            SCOPED_TRACE(std::string(c.what) + ", " + name);
            ::malloc_trim(0);  // what the last reader freed is not taken for this one's
            fixtures::ResourceUse use;
            read(c.text);
            EXPECT_LE(use.peak_rise(), json::tree_room(c.text.size()));
        }
    }
}

TEST(JsonTreeRoom, ADenseTextIsRefusedWithWhyAndARealOneReads) {
    const std::string flat = repeated("[", "0", "]", 1u << 20);
    auto refused = json::parse_agent_node(flat);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the JSON text holds too many values for its size (524289 values in 1048577 bytes)");
    // The agent's own bookkeeping reads, however large the file.
    EXPECT_TRUE(json::parse_agent_node(claude_json(8u << 20)));
}

TEST(JsonTreeRoom, TheMcpListingOfADenseFileAnswersWithinRoomAndOfARealOneListsItsServers) {
    testkit::TempHome home;
    const std::filesystem::path project = home.path() / "app";
    const std::string dense = repeated("[", "0", "]", 4u << 20);
    home.write("app/.mcp.json", dense);
    home.write(".claude.json", claude_json(8u << 20));
    fixtures::ResourceUse use;
    auto listed = mcp::get_mcp_servers(project.string());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "fs");
    EXPECT_LE(use.peak_rise(), json::tree_room(8u << 20));
}
