// Every start looks its program up the one way: the look-up answers an absolute file, and the
// child that starts is that file, whatever folder it starts in; the child then looks programs up
// the same way. Fixture: the app's own folder and a project each hold a `tool` (also in rel/),
// and only bin/ is a folder PATH names by its own name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../fixtures/claude_home.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "pty/pty_manager.hpp"
#include "pty_test_page.hpp"

using namespace marnel;
using fixtures::ScopedEnv;
using fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

void program(const fs::path& p, const std::string& says) {
    fixtures::write_bytes(p, "#!/bin/sh\necho " + says + "\n");
    ::chmod(p.c_str(), 0755);
}

// Runs the test in the app's folder of the fixture and goes back afterwards.
class Folders {
public:
    Folders() : old_(fs::current_path()) {
        for (const char* where : {"app", "proj"}) {
            program(t_.path() / where / "tool", where);
            program(t_.path() / where / "rel" / "tool", std::string(where) + "-rel");
        }
        program(t_.path() / "bin" / "tool", "bin");
        fs::current_path(t_.path() / "app");
    }
    ~Folders() { fs::current_path(old_); }
    fs::path operator/(const char* rel) const { return t_.path() / rel; }
    std::string bin() const { return (t_.path() / "bin").string(); }

private:
    TempDir t_;
    fs::path old_;
};

std::string run_in(const fs::path& cwd, const std::string& program, const std::vector<std::string>& args = {}) {
    platform::RunOptions o;
    o.cwd = cwd;
    auto r = platform::run(program, args, o);
    if (!r) return "failed: " + r.error();
    return r->out;
}

}  // namespace

TEST(ProgramLookup, EmptyAndRelativePathEntriesNeverCount) {
    Folders f;
    for (const std::string& path : {":" + f.bin(), ".:" + f.bin(), "rel:" + f.bin(), "./rel:" + f.bin(), f.bin() + ":",
                                    "::" + f.bin() + ":rel"}) {
        ScopedEnv env("PATH", path);
        auto found = platform::find_on_path("tool");
        ASSERT_TRUE(found) << path;
        EXPECT_EQ(*found, f / "bin/tool") << path;
        EXPECT_EQ(run_in(f / "proj", "tool"), "bin\n") << path;
        // A program the child looks up runs from the same folder.
        EXPECT_EQ(run_in(f / "proj", "/bin/sh", {"-c", "tool"}), "bin\n") << path;
    }
    // No folder by its own name holds it: nothing of the app's folder or the project's is taken.
    for (const std::string path : {"", ":", ".", "rel:."}) {
        ScopedEnv env("PATH", path);
        EXPECT_FALSE(platform::find_on_path("tool")) << path;
        EXPECT_EQ(run_in(f / "proj", "tool"), "failed: No such file or directory (os error 2)") << path;
    }
}

TEST(ProgramLookup, ANameWithAFolderIsTheAppsFileAlsoForAChildStartedElsewhere) {
    Folders f;
    EXPECT_EQ(platform::find_on_path("rel/tool"), f / "app/rel/tool");
    EXPECT_EQ(run_in(f / "proj", "rel/tool"), "app-rel\n");
    EXPECT_EQ(run_in(f / "proj", "./tool"), "app\n");
}

TEST(ProgramLookup, TheTerminalStartsTheProgramFoundToo) {
    Folders f;
    ScopedEnv env("PATH", ":" + f.bin());
    pty::PtyManager mgr;
    auto page = std::make_shared<pty_test::RecordingPage>();
    platform::PtyCommand cmd;
    cmd.program = "tool";
    cmd.cwd = (f / "proj").string();
    ASSERT_TRUE(mgr.start(page, "t", 80, 24, cmd, *cmd.cwd));
    ASSERT_TRUE(page->wait_exits("t", 1));
    EXPECT_EQ(page->log("t").bytes, "bin\r\n");
    ASSERT_TRUE(mgr.kill("t"));
}

// The sound theme's folders are searched as programs are: a relative entry names no folder.
TEST(ProgramLookup, RelativeDataFoldersNeverCount) {
    using V = std::vector<fs::path>;
    const V fallback = {"/usr/local/share", "/usr/share"};
    const std::pair<const char*, V> cases[] = {
        {"/opt/share:/usr/share", {"/opt/share", "/usr/share"}},
        {"share:/opt/share", {"/opt/share"}},
        {".:./share::/opt/share:", {"/opt/share"}},
        {"share", fallback},
        {"", fallback},
    };
    for (const auto& [value, want] : cases) {
        ScopedEnv env("XDG_DATA_DIRS", value);
        EXPECT_EQ(platform::xdg_data_dirs(), want) << value;
    }
}
