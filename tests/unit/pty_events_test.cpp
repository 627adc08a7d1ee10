// The event payload of terminal output and the terminal event names the page is given.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bridge.hpp"
#include "pty/output_payload.hpp"

using marnel::app::event_deliverable;

TEST(OutputPayload, BytesBecomeAnArrayOfNumbers) {
    std::string out = "stale";
    marnel::pty::bytes_to_json_array("hi", out);
    EXPECT_EQ(out, "[104,105]");
    marnel::pty::bytes_to_json_array("", out);
    EXPECT_EQ(out, "[]");
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    marnel::pty::bytes_to_json_array(all, out);
    auto v = nlohmann::json::parse(out);
    ASSERT_EQ(v.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(v[i].get<int>(), i);
}

// A terminal's events carry its id; one that holds anything beyond letters and digits of any
// script and four marks is dropped on delivery. Other events are not the terminals' and pass.
TEST(EventNames, LettersDigitsOfAnyScriptAndFourMarks) {
    for (const char* ok : {"pty-output-0b5c3a1e-2f4d-4c5b-9a8e-7d6f5e4c3b2a", "pty-exit-tab_1/split:2",
                           "pty-exit-\xC3\xA9t\xC3\xA9", "pty-output-\xD9\xA3", "menu-event", "pty-exit-"})
        EXPECT_TRUE(event_deliverable(ok)) << ok;
    for (const char* bad : {"pty-output-a b", "pty-output-a.b", "pty-exit-a\"b", "pty-exit-\xFF", "pty-exit-a\n"})
        EXPECT_FALSE(event_deliverable(bad)) << bad;
}
