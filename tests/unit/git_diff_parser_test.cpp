#include <gtest/gtest.h>

#include "commands/git/changes.hpp"
#include "commands/git/diff_parser.hpp"
#include "commands/git/diff_text.hpp"
#include "resource_use.hpp"
#include "support/record_text.hpp"
#include "support/utf.hpp"

using namespace marnel::git;

namespace {

std::string num(const std::optional<uint32_t>& n) { return n ? std::to_string(*n) : "-"; }

// One line per file, hunk and diff line, so a table row shows the whole parse at a glance.
std::string summary(const ParsedDiff& d) {
    std::string s;
    for (const auto& f : d.files) {
        s += "F " + f.path + " " + f.status + " " + (f.oldPath ? *f.oldPath : "-") + (f.binary ? " bin" : "") + " +" +
             std::to_string(f.addedLines) + " -" + std::to_string(f.deletedLines) + "\n";
        for (const auto& h : f.hunks) {
            s += "H " + std::to_string(h.oldStart) + "," + std::to_string(h.oldLines) + " " +
                 std::to_string(h.newStart) + "," + std::to_string(h.newLines) + "\n";
            for (const auto& l : h.lines)
                s += std::string(1, l.type[0]) + " " + num(l.oldLineNumber) + " " + num(l.newLineNumber) + " [" +
                     l.content + "]\n";
        }
    }
    s += "T +" + std::to_string(d.totalAdditions) + " -" + std::to_string(d.totalDeletions) + "\n";
    return s;
}

struct Case {
    const char* name;
    const char* text;
    const char* want;
};

const Case kCases[] = {
    {"empty text", "", "T +0 -0\n"},
    {"lines before any file header make no file", "index 1..2\n@@ -1 +1 @@\n+x\n",
     // The stray hunk's lines still count towards the totals, but no file holds them.
     "T +1 -0\n"},
    {"mode change only: no hunks", "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n",
     "F run.sh M - +0 -0\nT +0 -0\n"},
    {"binary file", "diff --git a/i.png b/i.png\nindex 1..2 100644\nBinary files a/i.png and b/i.png differ\n",
     "F i.png M - bin +0 -0\nT +0 -0\n"},
    {"new file 0,0 then 1,3",
     "diff --git a/n.txt b/n.txt\nnew file mode 100644\nindex 0..1\n--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,3 @@\n+a\n+b\n+c\n",
     "F n.txt A - +3 -0\nH 0,0 1,3\na - 1 [a]\na - 2 [b]\na - 3 [c]\nT +3 -0\n"},
    {"ranges without counts; the function line after @@ is not kept",
     "diff --git a/a.c b/a.c\n@@ -5 +5 @@ int main(void)\n-x\n+y\n",
     "F a.c M - +1 -1\nH 5,1 5,1\nd 5 - [x]\na - 5 [y]\nT +1 -1\n"},
    {"numbering across context, delete, add, context",
     "diff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -10,3 +12,3 @@\n k1\n-old\n+new\n k2\n",
     "F a M - +1 -1\nH 10,3 12,3\nc 10 12 [k1]\nd 11 - [old]\na - 13 [new]\nc 12 14 [k2]\nT +1 -1\n"},
    {"no-newline marker moves nothing; an empty line is context",
     "diff --git a/a b/a\n@@ -1,3 +1,3 @@\n-x\n\\ No newline at end of file\n+y\n\n z\n",
     "F a M - +1 -1\nH 1,3 1,3\nd 1 - [x]\na - 1 [y]\nc 2 2 []\nc 3 3 [z]\nT +1 -1\n"},
    {"deleted file",
     "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\nindex 1..0\n--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-bye\n",
     "F gone.txt D - +0 -1\nH 1,1 0,0\nd 1 - [bye]\nT +0 -1\n"},
    {"rename: new path from the header, old path from rename from",
     "diff --git a/docs/old.md b/docs/new.md\nsimilarity index 100%\nrename from docs/old.md\nrename to docs/new.md\n",
     "F docs/new.md R docs/old.md +0 -0\nT +0 -0\n"},
    {"a header that does not qualify drops its body and keeps earlier hunks",
     "diff --git a/a b/a\n@@ -1 +1 @@\n-a\n+b\n@@ x y @@\n-c\n+d\n",
     "F a M - +1 -1\nH 1,1 1,1\nd 1 - [a]\na - 1 [b]\nT +1 -1\n"},
    {"the bare header line", "diff --git \n", "F unknown M - +0 -0\nT +0 -0\n"},
    {"two files; a hunk is closed by the next file",
     "diff --git a/a b/a\n@@ -1 +1 @@\n-1\n+2\ndiff --git a/b b/b\n@@ -3,0 +4 @@\n+3\n",
     "F a M - +1 -1\nH 1,1 1,1\nd 1 - [1]\na - 1 [2]\nF b M - +1 -0\nH 3,0 4,1\na - 4 [3]\nT +2 -1\n"},
    {"a header without a/ and b/ prefixes", "diff --git x.txt y.txt\n", "F y.txt M - +0 -0\nT +0 -0\n"},
    // Names git leaves to the reader: spaces, and quoting of unusual characters.
    {"path with spaces", "diff --git a/my file.txt b/my file.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "F my file.txt M - +1 -1\nH 1,1 1,1\nd 1 - [a]\na - 1 [b]\nT +1 -1\n"},
    {"renamed path with spaces takes the rename lines",
     "diff --git a/old name.txt b/new b/name.txt\nsimilarity index 100%\nrename from old name.txt\nrename to new b/name.txt\n",
     "F new b/name.txt R old name.txt +0 -0\nT +0 -0\n"},
    {"quoted non-ASCII path", "diff --git \"a/\\303\\244 x.txt\" \"b/\\303\\244 x.txt\"\nnew file mode 100644\n",
     "F \u00e4 x.txt A - +0 -0\nT +0 -0\n"},
    {"quoted rename from a plain path", "diff --git a/plain \"b/q\\\"t\"\nrename from plain\nrename to \"q\\\"t\"\n",
     "F q\"t R plain +0 -0\nT +0 -0\n"}};

}  // namespace

TEST(GitDiffParser, Table) {
    for (const auto& c : kCases) EXPECT_EQ(summary(parse_git_diff(c.text)), c.want) << c.name;
}

TEST(GitDiffParser, CarriageReturnsChangeNothing) {
    std::string lf = "diff --git a/a b/a\nrename from z\n@@ -1,2 +1,2 @@\n k\n-x\n+y\n";
    std::string crlf;
    for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(summary(parse_git_diff(crlf)), summary(parse_git_diff(lf)));
}

// git's output arrives in pieces cut anywhere: inside a line, between "\r" and "\n", inside a
// character.
TEST(GitDiffParser, PiecesCutAnywhereGiveTheSameRecords) {
    std::vector<std::string> texts;
    for (const auto& c : kCases) texts.emplace_back(c.text);
    texts.emplace_back("diff --git a/a b/a\r\n@@ -1,2 +1,2 @@\r\n-gr\xc3\xbc\xc3\x9f"
                       "e\r\n+\xe2\x82\r\n \xff\r\n\r\n+last\r");
    for (const auto& t : texts) {
        const std::string whole = summary(parse_git_diff(t));
        for (size_t cut = 0; cut <= t.size(); ++cut) {
            DiffParser p;
            p.feed(std::string_view(t).substr(0, cut));
            p.feed(std::string_view(t).substr(cut));
            EXPECT_EQ(summary(p.finish()), whole) << t << " cut at " << cut;
        }
        DiffParser p;
        for (char ch : t) p.feed(std::string_view(&ch, 1));
        EXPECT_EQ(summary(p.finish()), whole) << t << " byte by byte";
    }
}

// The parser reads git's bytes as they are: what is not UTF-8 reads as decoding the whole text
// first would give it.
TEST(GitDiffParser, BytesThatAreNotUtf8ReadAsTheirLossyDecoding) {
    const std::string raw =
        "diff --git a/\xff.txt b/\xff.txt\n@@ -1,3 +1,1 @@\n-\xe2\x82\n-a\xc3\r\n-\xed\xa0\x80z\n+\xc3\xa4 ok\n";
    EXPECT_EQ(summary(parse_git_diff(raw)), summary(parse_git_diff(marnel::utf::lossy_utf8(raw))));
    EXPECT_EQ(summary(parse_git_diff(raw)),
              "F \ufffd.txt M - +1 -3\nH 1,3 1,1\nd 1 - [\ufffd]\nd 2 - [a\ufffd]\nd 3 - [\ufffd\ufffd\ufffdz]\n"
              "a - 1 [\u00e4 ok]\nT +1 -3\n");
}

// A hunk's lines are allocated once, for as many as its header announces; a header that claims
// far more lines than follow (any text may) neither fails nor keeps that room.
TEST(GitDiffParser, AHunkTakesRoomForTheLinesItsHeaderAnnounces) {
    auto d = parse_git_diff("diff --git a/a b/a\n@@ -1,2 +1,1 @@\n-a\n-b\n+c\n");
    ASSERT_EQ(d.files.size(), 1u);
    EXPECT_EQ(d.files[0].hunks[0].lines.capacity(), 3u);
    auto lie = parse_git_diff("diff --git a/a b/a\n@@ -1,4294967295 +1,4294967295 @@\n-a\n+b\n");
    EXPECT_EQ(summary(lie), "F a M - +1 -1\nH 1,4294967295 1,4294967295\nd 1 - [a]\na - 1 [b]\nT +1 -1\n");
    EXPECT_LE(lie.files[0].hunks[0].lines.capacity(), 64u);
    // Nor does the lie ask for more room than a process under a memory cap has.
    marnel::fixtures::AddressSpaceLimit cap(uint64_t{64} << 20);
    auto capped = parse_git_diff("diff --git a/a b/a\n@@ -1,4000000 +1,4000000 @@\n-a\n+b\n");
    EXPECT_EQ(capped.totalAdditions, 1u);
}

// The change set's answer is written straight from its records, in the same bytes as the tree
// writer gives.
TEST(GitDiffParser, AnswerTextIsWhatTheTreeWriterGives) {
    for (const auto& c : kCases) {
        ParsedDiff d = parse_git_diff(c.text);
        GitDiff g{std::move(d.files), d.totalAdditions, d.totalDeletions};
        EXPECT_EQ(marnel::rec::compact_text(g), marnel::json::compact(marnel::rec::to_ordered(g))) << c.name;
    }
}

// The change set's answer is also written straight from git's text as it arrives, with no record
// of a line: the same bytes the records' writer gives, whatever the pieces, also where a file's
// fields change after its first hunk (no diff git prints does that; any text may).
TEST(GitDiffParser, TextWrittenAsItArrivesIsWhatTheRecordsWrite) {
    std::vector<std::string> texts;
    for (const auto& c : kCases) texts.emplace_back(c.text);
    texts.emplace_back("diff --git a/a b/a\n@@ -1 +1 @@\n-a\n+b\nnew file mode 100644\n@@ -3 +3 @@\n-c\n+d\n"
                       "diff --git a/z b/z\n@@ -1 +1 @@\n-x\ndeleted file mode 100644\nBinary files differ\n");
    texts.emplace_back("diff --git a/old name.txt b/new b/name.txt\n@@ -1 +1 @@\n-a\n+b\n@@ bad\n"
                       "rename from old name.txt\nrename to new b/name.txt\n");
    // Found by fuzzing: a header whose quoted path is followed by a character other than a space
    // had that character cut in two, and the answer's text held the broken half.
    texts.emplace_back("diff --git \"a/x\"\xff \"b/x\"\n@@ -0,0 +1 @@\n+a\n");
    texts.emplace_back("diff --git a/a b/a\r\n@@ -1,2 +1,2 @@\r\n-gr\xc3\xbc\xc3\x9f"
                       "e\r\n+\xe2\x82\r\n \xff\r\n\r\n+last\r");
    auto written = [](const std::vector<std::string_view>& pieces) {
        DiffJsonWriter w;
        for (auto p : pieces) w.feed(p);
        DiffJson j = w.finish();
        return j.text + "],\"totalAdditions\":" + std::to_string(j.totals.additions) +
               ",\"totalDeletions\":" + std::to_string(j.totals.deletions) + "}";
    };
    for (const auto& t : texts) {
        ParsedDiff d = parse_git_diff(t);
        const size_t files = d.files.size();
        GitDiff g{std::move(d.files), d.totalAdditions, d.totalDeletions};
        const std::string want = marnel::rec::compact_text(g);
        EXPECT_EQ(written({t}), want) << t;
        for (size_t cut = 0; cut <= t.size(); ++cut)
            EXPECT_EQ(written({std::string_view(t).substr(0, cut), std::string_view(t).substr(cut)}), want)
                << t << " cut at " << cut;
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < t.size(); ++i) bytes.push_back(std::string_view(t).substr(i, 1));
        EXPECT_EQ(written(bytes), want) << t << " byte by byte";
        DiffJsonWriter w;
        w.feed(t);
        EXPECT_EQ(w.finish().files, files) << t;
    }
}

TEST(GitDiffParser, HunkRanges) {
    struct Case {
        const char* text;
        uint32_t start, count;
    } cases[] = {
        {"12,5", 12, 5},
        {"7", 7, 1},
        {"0,0", 0, 0},
        {"", 1, 1},
        {"x,4", 1, 4},
        {"+3,+2", 3, 2},
        {"4294967295,1", 4294967295u, 1},
        {"4294967296,2", 1, 2},
        {"2,x,9", 2, 1},
        {"-1,2", 1, 2},
    };
    for (const auto& c : cases) {
        auto [s, n] = parse_hunk_range(c.text);
        EXPECT_EQ(s, c.start) << c.text;
        EXPECT_EQ(n, c.count) << c.text;
    }
}

TEST(GitDiffParser, SplitWords) {
    using V = std::vector<std::string_view>;
    struct Case {
        const char* text;
        V words;
    } cases[] = {
        {"  one\ttwo   three  ", {"one", "two", "three"}},
        {"", {}},
        {" \t\n", {}},
        {"a\u00a0b", {"a", "b"}},
        {"x \"two words\"", {"x", "\"two", "words\""}},
        {"a\u3000b\u2028c", {"a", "b", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(marnel::utf::split_words(c.text), c.words) << c.text;
}
