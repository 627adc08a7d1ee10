/*
 * Feeds read_front_matter a table of small texts and compares the name and description it returns
 * with the expected ones. The rows fix where the block starts and ends, which keys count, and how
 * values are trimmed and unquoted.
 */
#include "commands/skills/front_matter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using marnel::skills::read_front_matter;

namespace {

// An expected nullopt means the key was not found, while an empty string means it was there
// without a value; the comparison keeps the two apart.
struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// The first "---" after the opening one closes the block, wherever it stands: in "description:
// before --- after" the value is cut to "before", and the name on the next line is outside. Double
// quotes are stripped before apostrophes, with no second round, so '"x"' loses its apostrophes and
// keeps the double quotes.
const Case kCases[] = {
    {"plain", "---\nname: review\ndescription: Reviews code\n---\nbody", "review", "Reviews code"},
    {"no front matter", "# review\nname: x\n", std::nullopt, std::nullopt},
    {"never closed", "---\nname: review\ndescription: d\n", std::nullopt, std::nullopt},
    {"byte-order mark first", "\xEF\xBB\xBF---\nname: review\n---\n", std::nullopt, std::nullopt},
    {"leading blank line", "\n---\nname: review\n---\n", std::nullopt, std::nullopt},
    {"CRLF lines", "---\r\nname: review\r\ndescription: d\r\n---\r\n", "review", "d"},
    {"double quotes", "---\nname: \"review\"\n---", "review", std::nullopt},
    {"apostrophes", "---\nname: 'review'\n---", "review", std::nullopt},
    {"white space inside quotes stays", "---\nname: \"  a  \"\n---", "  a  ", std::nullopt},
    {"every surrounding quote, doubles before apostrophes", "---\nname: \"\"'x'\"\"\n---", "x", std::nullopt},
    {"an apostrophe outside the double quotes stays inside", "---\nname: '\"x\"'\n---", "\"x\"", std::nullopt},
    {"empty value is not the fallback", "---\nname:\n---", "", std::nullopt},
    {"further colons stay", "---\ndescription: a: b: c\n---", std::nullopt, "a: b: c"},
    {"dashes in a value end the block", "---\ndescription: before --- after\nname: late\n---", std::nullopt, "before"},
    {"the closing marker may stand inside a line", "---\nname: a---\nname: b\n---", "a", std::nullopt},
    {"last line wins", "---\nname: first\nname: second\n---", "second", std::nullopt},
    {"capital N ignored", "---\nName: x\n---", std::nullopt, std::nullopt},
    {"space before colon ignored", "---\nname : x\n---", std::nullopt, std::nullopt},
    {"indented line counts", "---\nmeta:\n  name: nested\n---", "nested", std::nullopt},
    {"Unicode white space is trimmed", "---\n\xC2\xA0name:\xE2\x80\x83x\xE3\x80\x80\n---", "x", std::nullopt},
    {"no escapes interpreted", "---\ndescription: \"a\\nb\"\n---", std::nullopt, "a\\nb"},
    {"block right after the opening marker", "---name: inline\n---", "inline", std::nullopt},
    {"empty block", "------", std::nullopt, std::nullopt},
};

TEST(FrontMatter, Table) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
    // which row failed.
    for (const auto& c : kCases) {
        auto fm = read_front_matter(c.text);
        EXPECT_EQ(fm.name, c.name) << c.label;
        EXPECT_EQ(fm.description, c.description) << c.label;
    }
}

}  // namespace
