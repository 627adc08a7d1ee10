// What a status or a work tree diff made with git kept out of the submodules gets back: each
// dirty submodule in git's place and form, a hidden one gone, fed in any pieces.
#include <gtest/gtest.h>

#include "commands/git/diff_parser.hpp"
#include "commands/git/submodule_edits.hpp"

using namespace marnel::git;

namespace {

// The object is forty a's for a path that starts with m and forty b's for any other, so the
// expected texts can be put together from kA and kB.
SubmoduleState sub(const std::string& path, bool modified, bool untracked, bool diff_dirty, bool hidden = false) {
    SubmoduleState s;
    s.path = path;
    s.object = std::string(40, path[0] == 'm' ? 'a' : 'b');
    s.modified = modified;
    s.untracked = untracked;
    s.diff_dirty = diff_dirty;
    s.hidden = hidden;
    return s;
}

const std::string kA(40, 'a'), kB(40, 'b');

}  // namespace

TEST(SubmoduleEdits, StatusGetsEachSubmoduleInGitsPlaceAndForm) {
    SubmoduleStates states;
    // Listed by path. The hidden "gone" must lose its line although it is dirty, "mid" has no line
    // yet and needs one, "moved" has one to be changed, and the last is dirty through untracked
    // files alone.
    states.subs = {sub("gone", true, false, true, true), sub("mid", true, false, true), sub("moved", true, true, true),
                   sub("sp\xc3\xa4t", false, true, false)};
    const std::string text = "# branch.oid 1\n# branch.head main\n"
                             "1 .M N... 100644 100644 100644 1 1 a.txt\n"
                             "1 .M SC.. 160000 160000 160000 1 1 gone\n"
                             "1 M. SC.. 160000 160000 160000 1 2 moved\n"
                             "1 .M N... 100644 100644 100644 1 1 n.txt\n"
                             "? new.txt\n";
    // The new lines go in by path: mid after a.txt, the quoted one after n.txt but before the
    // untracked files. A new line repeats one object, as the commit itself did not change. For
    // moved, "M. SC.." becomes "MM SCMU": the staged M and the C stay, and the dirt is added.
    EXPECT_EQ(fix_status(text, states), "# branch.oid 1\n# branch.head main\n"
                                        "1 .M N... 100644 100644 100644 1 1 a.txt\n"
                                        "1 .M S.M. 160000 160000 160000 " +
                                            kA + " " + kA +
                                            " mid\n"
                                            "1 MM SCMU 160000 160000 160000 1 2 moved\n"
                                            "1 .M N... 100644 100644 100644 1 1 n.txt\n"
                                            "1 .M S..U 160000 160000 160000 " +
                                            kB + " " + kB +
                                            " \"sp\\303\\244t\"\n"
                                            "? new.txt\n");
    states.quote_path = false;
    // An empty status still gets its submodule lines, here with the path's raw bytes.
    EXPECT_NE(fix_status("", states).find(" sp\xc3\xa4t\n"), std::string::npos);
}

TEST(SubmoduleEdits, DirtOfAStatusIsReadAsGitReadsASubmodules) {
    struct Case {
        const char* text;
        // A nested submodule with untracked files alone (S..U) counts as untracked, not as
        // modified, although its line starts with 1. Staged and unmerged entries count as
        // modified, and header lines as nothing.
        bool modified, untracked;
    } cases[] = {
        {"# branch.head main\n", false, false},
        {"? u.txt\n", false, true},
        {"1 .M S..U 160000 160000 160000 1 1 inner\n", false, true},
        {"1 .M S.M. 160000 160000 160000 1 1 inner\n", true, false},
        {"1 A. N... 000000 100644 100644 0 1 f\n", true, false},
        {"u UU N... 100644 100644 100644 100644 1 2 3 c\n", true, false},
    };
    for (const auto& c : cases) {
        Dirt d = status_dirt(c.text);
        EXPECT_EQ(d.modified, c.modified) << c.text;
        EXPECT_EQ(d.untracked, c.untracked) << c.text;
    }
}

TEST(SubmoduleEdits, TheDiffGetsEachSubmoduleInGitsPlaceAndFormInAnyPieces) {
    SubmoduleStates states;
    states.subs = {sub("gone", true, false, true, true), sub("mid", true, false, true),
                   sub("moved", true, false, true)};
    const std::string diff = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x\n+y\n"
                             "diff --git a/gone b/gone\nindex 1..2 160000\n--- a/gone\n+++ b/gone\n@@ -1 +1 @@\n"
                             "-Subproject commit 1\n+Subproject commit 2\n"
                             "diff --git a/moved b/moved\nindex 1..2 160000\n--- a/moved\n+++ b/moved\n@@ -1 +1 @@\n"
                             "-Subproject commit 1\n+Subproject commit 2\n"
                             "diff --git a/z.txt b/z.txt\n--- a/z.txt\n+++ b/z.txt\n@@ -1 +1 @@\n-x\n+y";
    // The section of gone is left out, mid is put in before moved, and moved gains "-dirty" on its
    // plus line alone. The last line has no line feed and must not be given one.
    const std::string want = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x\n+y\n"
                             "diff --git a/mid b/mid\n--- a/mid\n+++ b/mid\n@@ -1 +1 @@\n-Subproject commit " +
                             kA + "\n+Subproject commit " + kA +
                             "-dirty\n"
                             "diff --git a/moved b/moved\nindex 1..2 160000\n--- a/moved\n+++ b/moved\n@@ -1 +1 @@\n"
                             "-Subproject commit 1\n+Subproject commit 2-dirty\n"
                             "diff --git a/z.txt b/z.txt\n--- a/z.txt\n+++ b/z.txt\n@@ -1 +1 @@\n-x\n+y";
    // The whole text at once, single bytes, and pieces of seven that cut through headers and
    // paths: the result may not depend on where a piece ends.
    for (size_t piece : {diff.size(), size_t{1}, size_t{7}}) {
        std::string out;
        SubmoduleDiffEdit edit(&states, [&](std::string_view b) { out.append(b); });
        // substr shortens the last piece when fewer than `piece` bytes are left.
        for (size_t at = 0; at < diff.size(); at += piece) edit.feed(std::string_view(diff).substr(at, piece));
        edit.finish();
        EXPECT_EQ(out, want) << "pieces of " << piece;
    }
    std::string untouched;
    // Without states the edit passes the text on unchanged.
    SubmoduleDiffEdit none(nullptr, [&](std::string_view b) { untouched.append(b); });
    none.feed(diff);
    none.finish();
    EXPECT_EQ(untouched, diff);
}

TEST(SubmoduleEdits, PathsAreQuotedAsGitQuotesThem) {
    // A blank alone does not call for quotes.
    EXPECT_EQ(quoted_path("plain name", true), "plain name");
    // Tab, quote and backslash get their short escapes; other control bytes and those above 0x7f
    // become three octal digits, so 0x01 is \001 and the two bytes of ä are \303\244.
    EXPECT_EQ(quoted_path("t\tq\"b\\\x01\x7f\xc3\xa4", true), "\"t\\tq\\\"b\\\\\\001\\177\\303\\244\"");
    EXPECT_EQ(quoted_path("\xc3\xa4", false), "\xc3\xa4");
    // Unquoting must give back the exact bytes, control characters included.
    EXPECT_EQ(unquote_git_bytes(quoted_path("t\tq\"b\\\x01\x7f\xc3\xa4", true)), "t\tq\"b\\\x01\x7f\xc3\xa4");
}
