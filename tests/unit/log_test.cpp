// Outside text in log lines: nothing it holds can start a line of its own or hide itself.
#include "support/log.hpp"

#include <gtest/gtest.h>

using marnel::escape_for_log;

TEST(Log, OutsideTextIsEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/u/.marnel/status-data.json", "/home/u/.marnel/status-data.json"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
        {"a\nb", "a\\u{a}b"},
        {"a\r\n[RemoteServer] Started", "a\\u{d}\\u{a}[RemoteServer] Started"},
        {"\x1b[2J", "\\u{1b}[2J"},
        {"back\\slash", "back\\\\slash"},
        {"\xE2\x80\xAEtxt.exe", "\\u{202e}txt.exe"},
        {"bad \xff byte", "bad \\xff byte"},
        {std::string("nul\0x", 5), "nul\\u{0}x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_for_log(in), out);
}
