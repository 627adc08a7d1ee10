// The line rules of git's status, branch, log and worktree outputs.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/git/branches.hpp"
#include "commands/git/log.hpp"
#include "commands/git/status.hpp"
#include "commands/git/worktrees.hpp"
#include "support/json.hpp"
#include "support/record_text.hpp"

using namespace marnel::git;

namespace {

// Writes a list as one string such as "{a.ts,M}{b.ts,D}", so a single comparison checks the paths,
// the status letters, the order and the number of entries. An empty list gives "".
std::string files(const std::vector<GitFileStatus>& v) {
    std::string s;
    for (const auto& f : v) s += "{" + f.path + "," + f.status + "}";
    return s;
}

}  // namespace

TEST(GitStatusLines, WorkedExample) {
    // The two letters after a leading 1 or 2 are the staged and the unstaged state, and a dot
    // means no change. MM therefore puts src/app.ts in both lists, while .D puts old.txt in the
    // unstaged one alone. A line that starts with 2 has one more field, the score R100, before its
    // paths.
    const char* text = "# branch.oid 0123456789abcdef0123456789abcdef01234567\n"
                       "# branch.head main\n"
                       "# branch.upstream origin/main\n"
                       "# branch.ab +2 -0\n"
                       "1 MM N... 100644 100644 100644 1111111 2222222 src/app.ts\n"
                       "1 .D N... 100644 100644 000000 3333333 3333333 old.txt\n"
                       "2 R. N... 100644 100644 100644 4444444 4444444 R100 docs/new.md\tdocs/old.md\n"
                       "u UU N... 100644 100644 100644 100644 5555555 6666666 7777777 lib/x.c\n"
                       "? notes.txt\n";
    GitStatus st = parse_git_status(text);
    EXPECT_EQ(st.currentBranch, "main");
    EXPECT_FALSE(st.isDetached);
    EXPECT_EQ(st.ahead, 2u);
    EXPECT_EQ(st.behind, 0u);
    // The rename is expected under docs/old.md, the path after the tab.
    EXPECT_EQ(files(st.staged), "{src/app.ts,M}{docs/old.md,R}");
    // The unmerged lib/x.c appears once, as U among the unstaged, although both of its letters are
    // set.
    EXPECT_EQ(files(st.unstaged), "{src/app.ts,M}{old.txt,D}{lib/x.c,U}");
    EXPECT_EQ(st.untracked, std::vector<std::string>{"notes.txt"});
}

TEST(GitStatusLines, Table) {
    struct Case {
        const char* text;
        const char* head;
        bool detached;
        // A count that can't be read stays 0 without spoiling its neighbour: "+x -1" gives 0 and
        // 1, and +4294967296, one more than 32 bits hold, gives 0 beside a 3. With the second
        // count missing altogether, the +3 is dropped too and both stay 0.
        uint32_t ahead, behind;
        // An entry needs all its fields, nine for a line that starts with 1, so "1 MM N... too
        // few" adds nothing. The single letter M is read as a staged state with no unstaged one.
        const char* staged;
        // Unmerged files are listed here alone, as U whatever their letters: AA and DU come out
        // the same.
        const char* unstaged;
        // A "? " with nothing after it still counts, as an empty path, and "a b" stays one path.
        std::vector<std::string> untracked;
    } cases[] = {
        {"# branch.head (detached)\n", "HEAD", true, 0, 0, "", "", {}},
        {"# branch.head \n", "", false, 0, 0, "", "", {}},
        {"# branch.ab +0 -7\n", "", false, 0, 7, "", "", {}},
        {"# branch.ab +x -1\n", "", false, 0, 1, "", "", {}},
        {"# branch.ab +4294967296 -3\n", "", false, 0, 3, "", "", {}},
        {"# branch.ab +3\n", "", false, 0, 0, "", "", {}},
        // The last field takes the rest of the line, blanks included.
        {"1 AM N... 100644 100644 100644 1 2 my file.txt\r\n",
         "",
         false,
         0,
         0,
         "{my file.txt,A}",
         "{my file.txt,M}",
         {}},
        {"1 M N... 1 2 3 4 5 short\n", "", false, 0, 0, "{short,M}", "", {}},
        {"1 MM N... too few\n", "", false, 0, 0, "", "", {}},
        {"u AA N... 1 2 3 4 5 6 7 both.c\nu DU N... 1 2 3 4 5 6 7 del.c\n",
         "",
         false,
         0,
         0,
         "",
         "{both.c,U}{del.c,U}",
         {}},
        {"? dir/\n? \n? a b\n", "", false, 0, 0, "", "", {"dir/", "", "a b"}},
        {"x\n\n!ignored\n1\n", "", false, 0, 0, "", "", {}},
    };
    for (const auto& c : cases) {
        GitStatus st = parse_git_status(c.text);
        EXPECT_EQ(st.currentBranch, c.head) << c.text;
        EXPECT_EQ(st.isDetached, c.detached) << c.text;
        EXPECT_EQ(st.ahead, c.ahead) << c.text;
        EXPECT_EQ(st.behind, c.behind) << c.text;
        EXPECT_EQ(files(st.staged), c.staged) << c.text;
        EXPECT_EQ(files(st.unstaged), c.unstaged) << c.text;
        EXPECT_EQ(st.untracked, c.untracked) << c.text;
    }
}

TEST(GitBranchLines, Table) {
    // The fields are name, upstream and current mark. The mark counts only when it is exactly *,
    // so a blank, x* and *\r all leave the branch not current; a carriage return is not dropped
    // here as it is from a status line. Twelve lines give ten branches, because the blank line and
    // the one with an empty name are skipped.
    auto b = parse_git_branches("main|origin/main|*\n"
                                "solo\n"
                                "noup||\n"
                                "\n"
                                "|skipped|*\n"
                                "spaced|| \n"
                                "near||x*\n"
                                "a|b|c|*\n"
                                "origin/local||\n"
                                "remotes/up/main||\n"
                                "up/main||\n"
                                "last||*\r");
    struct Want {
        const char* name;
        // An empty upstream field and a missing one both mean no upstream, as noup and solo show.
        const char* upstream;  // nullptr: none
        // Whether a branch is remote follows from how its name begins: origin/ and remotes/ set
        // it, while up/main counts as local in spite of its slash.
        bool current, remote;
    } want[] = {
        {"main", "origin/main", true, false},   {"solo", nullptr, false, false},
        {"noup", nullptr, false, false},        {"spaced", nullptr, false, false},
        {"near", nullptr, false, false},        {"a", "b", false, false},
        {"origin/local", nullptr, false, true}, {"remotes/up/main", nullptr, false, true},
        {"up/main", nullptr, false, false},     {"last", nullptr, false, false},
    };
    // Stops the test on a wrong count, since the loop below indexes want by the positions of b.
    ASSERT_EQ(b.size(), std::size(want));
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(b[i].name, want[i].name);
        EXPECT_EQ(b[i].upstream.has_value(), want[i].upstream != nullptr) << b[i].name;
        if (want[i].upstream) {
            EXPECT_EQ(*b[i].upstream, want[i].upstream);
        }
        EXPECT_EQ(b[i].isCurrent, want[i].current) << b[i].name;
        EXPECT_EQ(b[i].isRemote, want[i].remote) << b[i].name;
    }
    EXPECT_TRUE(parse_git_branches("").empty());
}

TEST(GitRefDecorations, Table) {
    using R = std::vector<GitRef>;
    struct Case {
        const char* text;
        // The name that marks a branch as current. Case matters: with main here, the ref Main is
        // not marked.
        const char* current;
        // What follows "HEAD -> " is a local branch even with a slash in it, while the same
        // feature/login standing alone is taken for a remote one and not marked current. Blanks
        // around a name are trimmed, and an empty item between two commas is left out.
        R refs;
    } cases[] = {
        {"", "main", {}},
        {"HEAD -> main, origin/main, origin/HEAD, tag: v1.0",
         "main",
         {{"HEAD", "head", true},
          {"main", "branch", true},
          {"origin/main", "remote", false},
          {"origin/HEAD", "remote", false},
          {"v1.0", "tag", false}}},
        {"HEAD, main", "HEAD", {{"HEAD", "head", true}, {"main", "branch", false}}},
        {"HEAD -> feature/login, feature/login",
         "feature/login",
         {{"HEAD", "head", true}, {"feature/login", "branch", true}, {"feature/login", "remote", false}}},
        {"tag: v2,  dev  , , Main",
         "main",
         {{"v2", "tag", false}, {"dev", "branch", false}, {"Main", "branch", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ref_decorations(c.text, c.current), c.refs) << c.text;
}

TEST(GitLogLines, FieldsByPositionAndTheSubjectKeepsTheRest) {
    std::string sep(1, kLogSeparator);
    // Chooses the separator by position and not by content, so empty fields keep their place in
    // the line.
    auto line = [&](std::vector<std::string> f) {
        std::string s;
        for (size_t i = 0; i < f.size(); ++i) s += (i ? sep : "") + f[i];
        return s + "\n";
    };
    // The subject is the eighth field and takes all that is left, so a separator inside it does
    // not cut it. Of the four lines two are commits: the blank one and the one with two fields are
    // dropped, while h2 stays although its last three fields are empty.
    std::string text = line({"h1", "s1", "Ann | Lee", "a@x", "2024-01-02T03:04:05+01:00", "p1 p2", "HEAD -> main",
                             "fix: a|b" + sep + "c"}) +
                       "\n" + line({"h2", "s2", "B", "b@x", "d", "", "", ""}) + line({"short", "line"});
    auto c = parse_git_log(text, "main");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].author, "Ann | Lee");
    EXPECT_EQ(c[0].email, "a@x");
    EXPECT_EQ(c[0].date, "2024-01-02T03:04:05+01:00");
    EXPECT_EQ(c[0].message, "fix: a|b" + sep + "c");
    EXPECT_EQ(c[0].parents, (std::vector<std::string>{"p1", "p2"}));
    // "HEAD -> main" makes two refs, HEAD and the branch.
    EXPECT_EQ(c[0].refs.size(), 2u);
    EXPECT_TRUE(c[1].parents.empty());
    EXPECT_TRUE(c[1].refs.empty());
}

// A lane holds the hash it waits for. A commit takes the lane waiting for it, or else the lowest
// free one; its first parent inherits that lane and further parents take free ones. In the first
// case A leaves lane 0 to B and opens lane 1 for C, C passes lane 1 on to D, then B passes lane 0
// on to D. D lands in lane 0, the later record, and lane 1 is still drawn beside it.
TEST(GitGraphLanes, Table) {
    struct Row {
        const char* hash;
        std::vector<std::string> parents;
        uint64_t column;
        // The row as it stands before the commit's own parents open lanes: a bar for a waiting
        // lane, a blank for a free one, the dot for the commit. Free lanes at the end are not
        // drawn, so Y's row after Z is the dot alone.
        const char* chars;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
    } cases[] = {
        {"merge: A(B,C) C(D) B(D) D",
         {{"A", {"B", "C"}, 0, "●"}, {"C", {"D"}, 1, "│●"}, {"B", {"D"}, 0, "●│"}, {"D", {}, 0, "●│"}}},
        {"a straight line", {{"A", {"B"}, 0, "●"}, {"B", {"C"}, 0, "●"}, {"C", {}, 0, "●"}}},
        {"a root frees its lane; the next tip takes the lowest free one",
         {{"A", {}, 0, "●"}, {"X", {"Y"}, 0, "●"}, {"Z", {}, 1, "│●"}, {"Y", {}, 0, "●"}}},
        {"parents beyond the list keep waiting",
         {{"A", {"P", "Q"}, 0, "●"}, {"B", {"R"}, 2, "││●"}, {"C", {}, 3, "│││●"}}},
        {"a merge's further parent takes the leftmost free lane",
         {{"A", {"B", "C", "D"}, 0, "●"}, {"C", {}, 1, "│●│"}, {"B", {"E", "F"}, 0, "● │"}, {"E", {}, 0, "●││"}}},
        {"two lanes wait for one commit: it takes the one recorded last",
         {{"M", {"X", "Y"}, 0, "●"}, {"Y", {"X"}, 1, "│●"}, {"X", {}, 1, "│●"}, {"W", {}, 1, "│●"}}},
        {"a hash listed again takes no lane that waits for another commit",
         {{"A", {"B", "C"}, 0, "●"},
          {"B", {}, 0, "●│"},
          {"X", {"Y"}, 0, "●│"},
          {"B", {}, 2, "││●"},
          {"Y", {}, 0, "●│"}}},
    };
    for (const auto& c : cases) {
        std::vector<GitCommit> commits;
        for (const auto& r : c.rows) {
            GitCommit g;
            // Hash and parents are all that is filled in, because the lanes follow from these and
            // the order of the rows.
            g.hash = r.hash;
            g.parents = r.parents;
            commits.push_back(g);
        }
        assign_graph_lanes(commits);
        for (size_t i = 0; i < commits.size(); ++i) {
            EXPECT_EQ(commits[i].graphColumn, c.rows[i].column) << c.name << " row " << i;
            EXPECT_EQ(commits[i].graphChars, c.rows[i].chars) << c.name << " row " << i;
        }
    }
}

// A merge of many parents opens a lane for each, found without a scan of the lanes for each
// parent, and no later row draws them all: what a row draws is bounded whatever the merge.
TEST(GitGraphLanes, AMergeOfManyParentsDrawsBoundedRows) {
    constexpr size_t kParents = 20000;
    std::vector<GitCommit> commits(1);
    commits[0].hash = "octopus";
    for (size_t i = 0; i < kParents; ++i) commits[0].parents.push_back("p" + std::to_string(i));
    // Parent number i waits in lane i, so these rows visit the last lane, then 1, 0 and 7. None of
    // them has parents, so each one frees its lane.
    for (size_t i : {kParents - 1, size_t{1}, size_t{0}, size_t{7}}) {
        GitCommit c;
        c.hash = "p" + std::to_string(i);
        commits.push_back(c);
    }
    GitCommit tip;
    tip.hash = "new";
    tip.parents = {"q"};
    commits.push_back(tip);
    assign_graph_lanes(commits);
    // The final 0 is the new tip: lanes 0, 1, 7 and 19999 are free by then, and it takes the
    // lowest.
    const std::vector<uint64_t> columns = {0, kParents - 1, 1, 0, 7, 0};
    for (size_t i = 0; i < commits.size(); ++i) {
        EXPECT_EQ(commits[i].graphColumn, columns[i]) << i;
        // size() counts bytes. In UTF-8 the bar and the dot take three each and a blank takes one,
        // so a row of kDrawnLanes cells can't be longer than that many bars.
        EXPECT_LE(commits[i].graphChars.size(), kDrawnLanes * std::string_view("│").size()) << i;
    }
    EXPECT_EQ(commits[0].graphChars, "●");
    // The lanes drawn are the first ones, as they stand: lanes 0 and 1 free after their commits.
    EXPECT_TRUE(commits[4].graphChars.starts_with("  │││││●│")) << commits[4].graphChars.substr(0, 40);
    // Lane 1 is free, lanes 2 to 6 still wait, lane 7 was freed by p7 one row earlier and lane 8
    // waits.
    EXPECT_TRUE(commits[5].graphChars.starts_with("● │││││ │")) << commits[5].graphChars.substr(0, 40);
}

TEST(GitWorktreeLines, Table) {
    // Written with "|" for git's NUL field ends; the line feeds belong to the values.
    std::string text =
        "HEAD lost|"
        "worktree /r|bare||"
        "worktree /r/wt1|HEAD abc|branch refs/heads/feat|locked||"
        "worktree /r/wt2|HEAD def|detached|locked because it is\non a stick|prunable gitdir file points nowhere||"
        "worktree /r/wt3|branch refs/heads/||"
        "worktree /r/wt4|branch other/x|detached|bareish||"
        "worktree /r/odd\nworktree /elsewhere\nlocked|HEAD fed\r||"
        "worktree |HEAD gone|"
        "worktree|";
    // The NULs go in only now because a std::string built from a plain literal would end at the
    // first one.
    std::replace(text.begin(), text.end(), '|', '\0');
    // An empty field closes a record. The HEAD before the first worktree belongs to none, and a
    // worktree with an empty or missing path makes none, so "lost" and "gone" appear nowhere in
    // the result.
    auto w = parse_git_worktrees(text);
    struct Want {
        // A path runs up to its NUL, so line feeds stay in it, and so do words that look like
        // further fields: the odd one ends in "locked" and is still not locked.
        const char* path;
        // The name is what follows refs/heads/, which may be nothing, as in wt3. In wt4 the
        // detached field decides, whatever the branch field says.
        const char* branch;
        const char* head;
        // Keywords match as whole words, so bareish does not mean bare, while locked counts with
        // or without a reason. The first record is the main worktree.
        bool bare, locked, main;
    } want[] = {
        {"/r", "", "", true, false, true},
        {"/r/wt1", "feat", "abc", false, true, false},
        {"/r/wt2", "(detached)", "def", false, true, false},
        {"/r/wt3", "", "", false, false, false},
        {"/r/wt4", "(detached)", "", false, false, false},
        {"/r/odd\nworktree /elsewhere\nlocked", "", "fed\r", false, false, false},
    };
    ASSERT_EQ(w.size(), std::size(want));
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].path, want[i].path);
        EXPECT_EQ(w[i].branch, want[i].branch) << w[i].path;
        EXPECT_EQ(w[i].head, want[i].head) << w[i].path;
        EXPECT_EQ(w[i].isBare, want[i].bare) << w[i].path;
        EXPECT_EQ(w[i].isLocked, want[i].locked) << w[i].path;
        EXPECT_EQ(w[i].isMain, want[i].main) << w[i].path;
    }
}

// The status and the history answer their JSON written straight from the records: the same bytes
// as the tree of every value gives, odd names, quotes and lanes included.
TEST(GitAnswers, WrittenTextIsWhatTheTreeWriterGives) {
    GitStatus st = parse_git_status("# branch.head f\u00fc/\"x\"\n# branch.ab +3 -4\n1 AM N... 1 1 1 a b t\\ab c\n"
                                    "? \"q\\303\\244\"\n? new/\n");
    st.hasRemote = true;
    EXPECT_EQ(marnel::rec::compact_text(st), marnel::json::compact(marnel::rec::to_ordered(st)));
    // Leaves the separator out while l is empty, so the first field, here the hash, must not be
    // empty.
    auto line = [](std::vector<std::string> fields) {
        std::string l;
        for (const auto& f : fields) l += (l.empty() ? "" : std::string(1, kLogSeparator)) + f;
        return l + "\n";
    };
    auto commits = parse_git_log(line({"A", "a", "N \"n\"", "e", "d", "B C", "HEAD -> main, tag: v1", "s\\\t|x"}) +
                                     line({"C", "c", "n", "e", "d", "", "", "m"}),
                                 "main");
    // Gives both writers bars and dots to write: B is not in the list and keeps lane 0, so C is
    // drawn as "│●".
    assign_graph_lanes(commits);
    // Two empty lists would compare equal too and show nothing.
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(marnel::rec::compact_text(commits), marnel::json::compact(marnel::rec::to_ordered(commits)));
}
