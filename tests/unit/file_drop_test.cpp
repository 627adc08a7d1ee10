// Dragged uri-lists to local paths, and the order of the events the page hears for one drag.
#include <gtest/gtest.h>

#include "platform/file_drop.hpp"
#include "support/json.hpp"

using namespace marnel;
using platform::paths_from_uri_list;

namespace {

struct UriCase {
    const char* name;
    const char* text;
    // In the order of their lines; a line that is refused leaves no entry and does not stop the
    // ones after it.
    std::vector<std::string> paths;
};

// Escapes are decoded once and the result must still be a usable path: "%25" gives a plain percent
// sign, while "%2F" is refused, since decoding it would turn the single name "a%2Fb" into the
// two-part path "/a/b".
const UriCase kUriCases[] = {
    {"crlf lines, spaces escaped",
     "file:///home/a/My%20Notes.txt\r\nfile:///tmp/x\r\n",
     {"/home/a/My Notes.txt", "/tmp/x"}},
    {"bare lf and no final newline", "file:///a\nfile:///b", {"/a", "/b"}},
    {"comments and blank lines", "# from the file manager\r\n\r\nfile:///a\r\n  \r\n#file:///b\r\n", {"/a"}},
    {"utf-8 escapes and a literal percent", "file:///t/%C3%A9t%C3%A9%25.md", {"/t/\xC3\xA9t\xC3\xA9%.md"}},
    {"upper-case escapes and scheme", "FILE:///t/%2a%2A", {"/t/**"}},
    {"localhost and the own host", "file://localhost/a\r\nfile://LocalHost/b\r\nfile://box/c", {"/a", "/b", "/c"}},
    {"another host", "file://elsewhere/share/a\r\nfile:///b", {"/b"}},
    {"no authority", "file:/a/b", {"/a/b"}},
    {"not a file uri", "https://example.com/a\r\nsmb://server/share/x\r\nfile:///ok", {"/ok"}},
    {"host without path", "file://localhost", {}},
    {"relative", "file:a/b", {}},
    {"invalid escapes", "file:///a%zz\r\nfile:///b%4\r\nfile:///c%\r\nfile:///d", {"/d"}},
    {"escaped nul or slash", "file:///a%00b\r\nfile:///a%2Fb\r\nfile:///a%2fb", {}},
    {"fragment", "file:///a#frag", {}},
    {"not utf-8", "file:///a%FF", {}},
    {"surrounding blanks", "  file:///a/b  \r\n", {"/a/b"}},
    {"empty", "", {}},
};

class UriList : public testing::TestWithParam<UriCase> {};

TEST_P(UriList, GivesTheLocalPaths) {
    EXPECT_EQ(paths_from_uri_list(GetParam().text, "box"), GetParam().paths) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, UriList, testing::ValuesIn(kUriCases));

TEST(DragPayload, CarriesPathsAndPosition) {
    // The quotes in the second path show that the payload is escaped as JSON, and 12.5 that a
    // position keeps its fraction.
    auto v = json::parse_value(platform::drag_payload({"/a b", "/\"q\""}, 12.5, 40));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (json::Value{{"paths", {"/a b", "/\"q\""}}, {"position", {{"x", 12.5}, {"y", 40}}}}));
}

// Each case: a drag's steps; the events heard with the x of their position and path count.
struct SeqCase {
    const char* name;
    const char* steps;  // m=motion, p=paths arrived, d=drop, l=leave; a step's x is its index
    const char* heard;  // event initials with their x: "e1 o2 d3"
};

// Nothing is heard until both a motion and the paths have come, and the enter then carries the
// last motion's x. In "mpmmd" the paths arrive at step 1 but the enter says 0; in "mmdp" the drop
// at 2 is held back until the list arrives, then gives "e2 d2". A leave has no position of its
// own, so "mpml" ends in "l2", and one before the list cancels the drag.
const SeqCase kSeqCases[] = {
    {"hover then drop", "mpmmd", "e0 o2 o3 d4"},
    {"hover then leave", "mpml", "e0 o2 l2"},
    {"list arrives after more motion", "mmpd", "e1 d3"},
    {"drop before the list", "mmdp", "e2 d2"},
    {"leave before the list", "mlp", ""},
    {"two drags", "mpdmpl", "e0 d2 e3 l3"},
    {"stray list and leave", "plm", ""},
};

class Sequence : public testing::TestWithParam<SeqCase> {};

TEST_P(Sequence, PageHearsEnterOverAndOneEnding) {
    std::string heard;
    platform::DragSequence seq([&](std::string_view ev, const std::string& payload) {
        auto v = json::parse_value(payload);
        ASSERT_TRUE(v);
        if (!heard.empty()) heard += ' ';
        // An unknown event name becomes '?', which no case expects, so it fails the comparison
        // instead of passing unnoticed.
        heard += ev == "drag-enter"   ? 'e'
                 : ev == "drag-over"  ? 'o'
                 : ev == "drag-drop"  ? 'd'
                 : ev == "drag-leave" ? 'l'
                                      : '?';
        heard += std::to_string((*v)["position"]["x"].get<int>());
        // Holds for the leave and the over as well: each event repeats the full list of paths.
        EXPECT_EQ((*v)["paths"], json::Value({"/f"}));
    });
    std::string steps = GetParam().steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        // With the step's index as x, the number after each initial tells which step's position
        // the event used.
        double x = static_cast<double>(i);
        switch (steps[i]) {
            case 'm': seq.motion(x, 0); break;
            case 'p': seq.paths_arrived({"/f"}); break;
            case 'd': seq.drop(x, 0); break;
            case 'l': seq.leave(); break;
        }
    }
    EXPECT_EQ(heard, GetParam().heard) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Sequence, testing::ValuesIn(kSeqCases));

}  // namespace
