// The change set's answer on a real repository, through both roads a call takes: the desktop's
// wrapper answers the bytes the tree writer gives for the same records, and the remote client
// gets the same values.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "commands/git/changes.hpp"
#include "git_run.hpp"
#include "platform/process.hpp"
#include "remote/remote_dispatch.hpp"
#include "resource_use.hpp"
#include "support/record.hpp"
#include "support/record_text.hpp"
#include "test_home.hpp"
#include "test_reply.hpp"

using namespace marnel;

namespace {

using testkit::run_git;

using test::Answer;

// The answer the desktop's wrapper gives.
std::shared_ptr<Answer> wrapper_answer(const std::string& repo) {
    auto reply = std::make_shared<Answer>();
    commands::Call c;
    c.name = "get_git_diff";
    c.args = json::Value{{"projectPath", repo}};
    c.reply = reply;
    c.app = app::make_app(nullptr, nullptr);
    app::run_call(*app::find_command("get_git_diff"), c);
    return reply;
}

// n numbered lines of `word`, the first `changed` of them of `other` instead.
std::string lines_of(const std::string& word, int n, int changed = 0, const std::string& other = "") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i < changed ? other : word) + " " + std::to_string(i) + "\n";
    return s;
}

}  // namespace

TEST(ChangeSetAnswer, BothRoadsAnswerWhatTheRecordsWriteAsATree) {
    testkit::TempHome home;
    const std::string repo = (home.path() / "repo").string();
    run_git(home.path().string(), {"init", "-q", "-b", "main", repo});
    // Texts every writer has to escape or pass through: quotes, backslashes, tabs, control
    // characters, DEL, non-ASCII, bytes that are not UTF-8, carriage returns.
    const std::string awkward = "a \"quoted\" \\path\\ \t tab \x01\x1f\x7f gr\xc3\xbc\xc3\x9f"
                                "e \xff\xfe end\n";
    home.write("repo/a.txt", "one\n" + awkward + "three\n");
    home.write("repo/sp ace.txt", "x\ny\n");
    home.write("repo/gone.txt", "bye\n");
    home.write("repo/old name.txt", "kept\n");
    home.write("repo/bin.dat", std::string("a\0b", 3));
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", "base"});

    home.write("repo/a.txt", "one\r\n" + awkward + "3\r\nno line feed");
    home.write("repo/sp ace.txt", "x\ny\nstaged\n");
    run_git(repo, {"add", "sp ace.txt"});
    home.write("repo/sp ace.txt", "x\ny\nstaged\nand not\n");
    run_git(repo, {"rm", "-q", "gone.txt"});
    run_git(repo, {"mv", "old name.txt", "new \xc3\xa4.txt"});
    home.write("repo/bin.dat", std::string("c\0d", 3));
    home.write("repo/new \"file\".txt", awkward + "\\\n");
    home.write("repo/nul.bin", std::string("x\0y", 3));

    auto direct = git::get_git_diff(repo);
    ASSERT_TRUE(direct) << direct.error();
    ASSERT_GE(direct->files.size(), 7u);
    const std::string tree_text = json::compact(rec::to_ordered(*direct));

    auto reply = wrapper_answer(repo);
    ASSERT_TRUE(reply->ok) << reply->text;
    EXPECT_EQ(reply->text, tree_text);

    auto remote = remote::dispatch_remote_command("get_git_diff", json::Value{{"projectPath", repo}},
                                                  app::make_app(nullptr, nullptr));
    ASSERT_TRUE(remote) << remote.error();
    EXPECT_EQ(*remote, json::Value::parse(tree_text));
}

// The answer is joined from the staged diff, the unstaged diff and the untracked files, whichever
// of them are there and whichever diff is the larger.
TEST(ChangeSetAnswer, EachMixOfItsPartsAnswersWhatTheRecordsWrite) {
    struct Case {
        const char* what;
        int staged, unstaged;  // lines changed in a staged file and an unstaged one (0: none)
        bool untracked;
    } cases[] = {
        {"nothing", 0, 0, false},       {"only untracked", 0, 0, true},  {"only staged", 40, 0, false},
        {"only unstaged", 0, 40, true}, {"staged larger", 400, 3, true}, {"unstaged larger", 3, 400, false},
        {"both alike", 40, 40, true},
    };
    for (const auto& c : cases) {
        testkit::TempHome home;
        const std::string repo = (home.path() / "repo").string();
        run_git(home.path().string(), {"init", "-q", "-b", "main", repo});
        home.write("repo/s.txt", lines_of("s", 500));
        home.write("repo/u.txt", lines_of("u", 500));
        run_git(repo, {"add", "-A"});
        run_git(repo, {"commit", "-q", "-m", "base"});
        if (c.staged > 0) {
            home.write("repo/s.txt", lines_of("s", 500, c.staged, "staged"));
            run_git(repo, {"add", "s.txt"});
        }
        if (c.unstaged > 0) home.write("repo/u.txt", lines_of("u", 500, c.unstaged, "unstaged"));
        if (c.untracked) home.write("repo/new/n.txt", "one\ntwo\n");

        auto direct = git::get_git_diff(repo);
        ASSERT_TRUE(direct) << c.what << ": " << direct.error();
        auto reply = wrapper_answer(repo);
        ASSERT_TRUE(reply->ok) << c.what << ": " << reply->text;
        EXPECT_EQ(reply->text, json::compact(rec::to_ordered(*direct))) << c.what;
    }
}

// One file changed on each of many lines: the answer is written as git prints the diff, so the
// call holds about the answer's size, not a record of every line beside it.
TEST(ChangeSetAnswer, AHugeDiffHoldsLittleBesideItsAnswer) {
    testkit::TempHome home;
    const std::string repo = (home.path() / "repo").string();
    run_git(home.path().string(), {"init", "-q", "-b", "main", repo});
    home.write("repo/big.txt", lines_of("an ordinary line of source text", 100000));
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", "base"});
    home.write("repo/big.txt", lines_of("a changed line of source text", 100000));

    fixtures::ResourceUse use;
    auto reply = wrapper_answer(repo);
    const uint64_t rise = use.peak_rise();
    ASSERT_TRUE(reply->ok) << reply->text;
    ASSERT_GT(reply->text.size(), 16u << 20);
    EXPECT_LT(rise, reply->text.size() * 3 / 2);
    auto direct = git::get_git_diff(repo);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(reply->text, rec::compact_text(*direct));
}
