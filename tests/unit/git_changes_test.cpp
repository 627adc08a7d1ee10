// The change set's answer on a real repository, through both roads a call takes: the desktop's
// wrapper answers the bytes the tree writer gives for the same records, and the remote client
// gets the same values.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "commands/git_changes.hpp"
#include "platform/process.hpp"
#include "support/record.hpp"
#include "test_home.hpp"
#include "test_reply.hpp"
#include "ws_server/remote_dispatch.hpp"

using namespace marnel;

namespace {

using test::Answer;

void run_git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir, "-c", "user.name=T", "-c", "user.email=t@example.com"});
    auto r = platform::run("git", args);
    ASSERT_TRUE(r && r->exit_code == 0) << args[7] << ": " << (r ? r->err : r.error());
}

}  // namespace

TEST(ChangeSetAnswer, BothRoadsAnswerWhatTheRecordsWriteAsATree) {
    testkit::TempHome home;
    const std::string repo = (home.path() / "repo").string();
    run_git(home.path().string(), {"init", "-q", "-b", "main", repo});
    // Texts every writer has to escape or pass through: quotes, backslashes, tabs, control
    // characters, DEL, non-ASCII, bytes that are not UTF-8, carriage returns.
    const std::string awkward = "a \"quoted\" \\path\\ \t tab \x01\x1f\x7f gr\xc3\xbc\xc3\x9f" "e \xff\xfe end\n";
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

    auto reply = std::make_shared<Answer>();
    app::Call c;
    c.name = "get_git_diff";
    c.args = json::Value{{"projectPath", repo}};
    c.reply = reply;
    c.app = app::make_app(nullptr, nullptr);
    app::run_call(*app::find_command("get_git_diff"), c);
    ASSERT_TRUE(reply->ok) << reply->text;
    EXPECT_EQ(reply->text, tree_text);

    auto remote = remote::dispatch_remote_command("get_git_diff", json::Value{{"projectPath", repo}}, c.app);
    ASSERT_TRUE(remote) << remote.error();
    EXPECT_EQ(*remote, json::Value::parse(tree_text));
}
