#include "support/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hookbridge_home.hpp"

namespace fs = std::filesystem;
using marnel::write_file_atomic;

namespace {

class AtomicFile : public marnel::testing::TempHome {
protected:
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // The file a write into `dir` is making: named as a temporary file there, or else one
    // without a name that this process holds open there (as /proc/self/fd/<n>).
    static std::vector<fs::path> temp_files_in(const fs::path& dir) {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().find(".marnel-tmp-") != std::string::npos) out.push_back(e.path());
        if (!out.empty()) return out;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const fs::path to = fs::read_symlink(e.path(), ec);
            if (!ec && to.parent_path() == dir && to.string().ends_with(" (deleted)")) out.push_back(e.path());
        }
        return out;
    }
    // Regular files in `dir`, hidden ones included.
    static std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(AtomicFile, WritesThroughLinksToTheirTarget) {
    const fs::path dot = root_ / "dotfiles";
    write(dot / "real.json", "old");
    fs::create_directories(home / "chain");
    fs::create_symlink(dot / "real.json", home / "direct.json");
    fs::create_symlink("../direct.json", home / "chain" / "relative.json");  // a relative link to a link
    fs::create_symlink(dot / "not-yet.json", home / "dangling.json");
    struct Case {
        fs::path link, target;
    };
    const Case cases[] = {
        {home / "direct.json", dot / "real.json"},
        {home / "chain" / "relative.json", dot / "real.json"},
        {home / "dangling.json", dot / "not-yet.json"},
    };
    for (const auto& c : cases) {
        const std::string text = "via " + c.link.filename().string();
        ASSERT_TRUE(write_file_atomic(c.link, text)) << c.link;
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.link;
        EXPECT_EQ(read(c.target), text) << c.link;
    }
    EXPECT_EQ(names(dot), (std::vector<std::string>{"not-yet.json", "real.json"})) << "no temporary file left";
}

TEST_F(AtomicFile, ALoopOfLinksIsRefusedAndStays) {
    fs::create_symlink(home / "b.json", home / "a.json");
    fs::create_symlink(home / "a.json", home / "b.json");
    auto s = write_file_atomic(home / "a.json", "x");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(home / "a.json"));
    EXPECT_EQ(fs::read_symlink(home / "a.json"), home / "b.json");
}

TEST_F(AtomicFile, AFileTheUserMayNotWriteIsRefusedAndKept) {
    write(home / "ro.json", "keep");
    ::chmod((home / "ro.json").c_str(), 0444);
    auto s = write_file_atomic(home / "ro.json", "new");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read(home / "ro.json"), "keep");
    EXPECT_EQ(mode_of(home / "ro.json"), 0444u);
    // Nor is a device behind a link ever replaced.
    fs::create_symlink("/dev/null", home / "null.json");
    EXPECT_FALSE(write_file_atomic(home / "null.json", "x"));
    EXPECT_TRUE(fs::is_symlink(home / "null.json"));
}

TEST_F(AtomicFile, TheTemporaryFileAlreadyHasTheFilesMode) {
    write(home / "private.json", "old");
    ::chmod((home / "private.json").c_str(), 0600);
    marnel::WriteOptions backup;
    backup.mode = 0600;
    struct Case {
        fs::path path;
        marnel::WriteOptions opts;
    };
    const Case cases[] = {{home / "private.json", {}}, {home / "private.json.bak", backup}};
    for (const auto& c : cases) {
        std::vector<mode_t> seen;
        auto r = marnel::write_file_atomic_if(
            c.path, "new",
            [&](const fs::path&) {
                for (const auto& file : temp_files_in(home)) seen.push_back(mode_of(file));
                return true;
            },
            c.opts);
        ASSERT_TRUE(r && *r) << c.path;
        EXPECT_EQ(seen, std::vector<mode_t>{0600}) << c.path;
        EXPECT_EQ(mode_of(c.path), 0600u) << c.path;
    }
}

TEST_F(AtomicFile, WhereFilesWithoutANameAreMissingTheTemporaryFileIsNamedAndGoes) {
    // The way of a file system without nameless files: the same write through a link, with the
    // mode kept, by a file that is named beside its target while it is written.
    marnel::use_nameless_temp_files(false);
    const fs::path dot = root_ / "dotfiles";
    write(dot / "real.json", "old");
    ::chmod((dot / "real.json").c_str(), 0640);
    fs::create_symlink(dot / "real.json", home / "linked.json");
    std::vector<std::string> during;
    auto r = marnel::write_file_atomic_if(home / "linked.json", "new", [&](const fs::path&) {
        during = names(dot);
        return true;
    });
    marnel::use_nameless_temp_files(true);
    ASSERT_TRUE(r && *r);
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".real.json.marnel-tmp-" + std::to_string(::getpid()) + "-", 0), 0u) << during[0];
    EXPECT_EQ(read(dot / "real.json"), "new");
    EXPECT_EQ(mode_of(dot / "real.json"), 0640u);
    EXPECT_TRUE(fs::is_symlink(home / "linked.json"));
    EXPECT_EQ(names(dot), std::vector<std::string>{"real.json"});
}

pid_t ended_process() {
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    return ended;
}

void make_old(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5)); }

TEST_F(AtomicFile, StaleTemporaryFilesOfEndedWritersAreCleared) {
    const std::string gone = std::to_string(ended_process()), alive = std::to_string(::getppid());
    // The older form is the app's for sure only in its own data folder; in the agent's folders
    // and the home it may be another program's (the agent's credentials, say).
    struct Case {
        fs::path file;
        bool stale;
    };
    const Case cases[] = {
        {home / (".settings.json.marnel-tmp-" + gone + "-3"), true},
        {home / ".claude" / (".settings.json.marnel-tmp-" + gone + "-2"), true},
        {data() / (".config.json.tmp-" + gone + "-0"), true},
        {data() / "sessions" / (".s.json.tmp-" + gone + "-1"), true},
        {home / (".config.json.tmp-" + gone + "-0"), false},
        {home / ".claude" / (".credentials.json.tmp-" + gone + "-0"), false},
        {home / (".settings.json.marnel-tmp-" + alive + "-1"), false},
        {home / ".notes.tmp-draft", false},
        {home / "settings.json", false},
    };
    for (const auto& c : cases) {
        write(c.file, "x");
        make_old(c.file);  // a file of a few seconds is always left
    }
    write(home / (".fresh.json.marnel-tmp-" + gone + "-9"), "x");
    for (const fs::path& dir : {home, home / ".claude", data(), data() / "sessions"})
        marnel::clear_stale_temp_files(dir);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), !c.stale) << c.file;
    EXPECT_TRUE(fs::exists(home / (".fresh.json.marnel-tmp-" + gone + "-9")));
}

TEST_F(AtomicFile, AFolderWhereAFreshLeftoverWaitedIsClearedAgainAtALaterWrite) {
    // A writer killed just before this process first wrote into the folder: its copy is too
    // young at that write, and must still go at a later one.
    const fs::path dir = root_ / "project";
    const fs::path leftover = dir / ("..mcp.json.marnel-tmp-" + std::to_string(ended_process()) + "-0");
    write(leftover, "{\"env\": {\"KEY\": \"secret\"}}");
    ASSERT_TRUE(write_file_atomic(dir / ".mcp.json", "{}"));
    ASSERT_TRUE(fs::exists(leftover));
    make_old(leftover);
    ASSERT_TRUE(write_file_atomic(dir / ".mcp.json", "{}"));
    EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(AtomicFile, AWriterKilledBeforeItsLastStepLeavesNoCopyInTheFolder) {
    // A project's .mcp.json with a secret in it, replaced or made anew, by a writer killed once
    // its bytes are written and flushed (where it asks its caller whether to go on): the folder
    // holds what it held before, and no copy under another name that a commit could take.
    const fs::path dir = root_ / "project";
    write(dir / ".mcp.json", "{}");
    for (const char* name : {".mcp.json", "new.json"}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(ready[0]);
            (void)marnel::write_file_atomic_if(dir / name, R"({"env": {"DB_PASSWORD": "hunter2"}})",
                                               [&](const fs::path&) {
                                                   if (::write(ready[1], "w", 1) != 1) ::_exit(2);
                                                   for (;;) ::pause();
                                                   return true;
                                               });
            ::_exit(1);
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1) << name << ": the writer never reached its last step";
        ::close(ready[0]);
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFSIGNALED(status)) << name;
        EXPECT_EQ(names(dir), std::vector<std::string>{".mcp.json"}) << name;
        EXPECT_EQ(read(dir / ".mcp.json"), "{}") << name;
    }
}

TEST_F(AtomicFile, AProjectFileIsUsedOnlyWhenItStaysInsideTheProject) {
    const fs::path proj = root_ / "proj", outside = root_ / "outside";
    write(outside / "settings.json", "{}");
    write(proj / "conf" / "mcp.json", "{}");
    fs::create_directories(proj / "sub");
    fs::create_symlink(proj, root_ / "proj-link");  // the project folder itself may be a link
    fs::create_symlink(home / ".claude.json", proj / "to-home.json");
    fs::create_symlink("../outside/new.json", proj / "dangling.json");
    fs::create_symlink("conf/mcp.json", proj / "inside.json");
    fs::create_symlink("sub/../../outside", proj / "dots");
    fs::create_symlink(outside, proj / "sub" / "dir");
    fs::create_symlink(proj / "loop", proj / "loop");
    struct Case {
        fs::path project, file;
        const char* error;  // nullptr: inside
    } cases[] = {
        {proj, proj / ".mcp.json", nullptr},
        {proj, proj / ".claude" / "settings.local.json", nullptr},
        {proj, proj / "inside.json", nullptr},
        {root_ / "proj-link", root_ / "proj-link" / "inside.json", nullptr},
        {root_ / "missing", root_ / "missing" / ".claude" / "x.json", nullptr},
        {proj, proj / "to-home.json", "leads outside the project folder, to "},
        {proj, proj / "dangling.json", "leads outside the project folder, to "},
        {proj, proj / "dots" / "settings.json", "leads outside the project folder, to "},
        {proj, proj / "sub" / "dir" / "settings.json", "leads outside the project folder, to "},
        {proj, proj / "sub" / ".." / ".." / "outside" / "settings.json", "leads outside the project folder, to "},
        {root_ / "proj-link", root_ / "proj-link" / "to-home.json", "leads outside the project folder, to "},
        {proj, proj / "loop" / "x.json", "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        auto s = marnel::check_inside_project(c.file, c.project);
        // The place found by descriptor agrees with the check by path.
        auto place = marnel::place_in_project(c.project, c.file, false);
        if (!c.error) {
            EXPECT_TRUE(s) << c.file << ": " << s.error();
            EXPECT_TRUE(place) << c.file << ": " << place.error();
        } else {
            ASSERT_FALSE(s) << c.file;
            EXPECT_NE(s.error().find(c.error), std::string::npos) << c.file << ": " << s.error();
            ASSERT_FALSE(place) << c.file;
            EXPECT_EQ(place.error(), s.error()) << c.file;
        }
    }
    // Found inside: the file behind the links, in its folder held.
    auto place = marnel::place_in_project(root_ / "proj-link", root_ / "proj-link" / "inside.json", false);
    ASSERT_TRUE(place && *place);
    EXPECT_EQ((*place)->shown(), proj / "conf" / "mcp.json");
    EXPECT_EQ(
        marnel::check_inside_project(proj / "to-home.json", proj).error(),
        (proj / "to-home.json").string() + " leads outside the project folder, to " + (home / ".claude.json").string());
}

}  // namespace
