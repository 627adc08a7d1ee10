// The removal of a listed skill against what the listing showed: projects that lie in a skills
// folder or are one, a project skills folder that turns into a link after the listing; and a
// removal killed on another file system than the app's folder.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include "commands/skills/folders.hpp"
#include "in_child.hpp"
#include "kill_steps.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
using namespace marnel::skills;
using marnel::testkit::TempHome;

namespace {

void skill(const fs::path& folder, const std::string& extra_file) {
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md") << "---\nname: " << folder.filename().string() << "\n---\n";
    std::ofstream(folder / extra_file) << "keep\n";
}

// Every entry below `root` (links not followed), as paths.
std::set<fs::path> tree(const fs::path& root) {
    std::set<fs::path> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path());
    return out;
}

const SkillInfo* listed(const std::vector<SkillInfo>& l, const std::string& path) {
    for (const auto& s : l)
        if (s.path == path) return &s;
    return nullptr;
}

// Runs `body` in a child process, given a folder on another file system than HOME's: a tmpfs
// mounted in a mount namespace of the child's own where it may make one (as root), else a folder
// of another file system the machine offers. Answers the child's exit code: 0 when the body
// failed no check, 77 when no second file system could be had.
int on_second_file_system(const fs::path& home, const std::function<void(const fs::path&)>& body) {
    return marnel::testkit::in_child([&] {
        fs::path other = home / "other";
        fs::create_directories(other);
        bool made = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=64m,mode=0700") == 0;
        std::optional<fs::path> borrowed;
        if (!made) {
            struct stat at_home {};
            ::stat(home.c_str(), &at_home);
            for (const char* candidate :
                 std::initializer_list<const char*>{"/dev/shm", std::getenv("XDG_RUNTIME_DIR")}) {
                struct stat st {};
                if (candidate == nullptr || ::stat(candidate, &st) != 0 || st.st_dev == at_home.st_dev) continue;
                std::string tmpl = std::string(candidate) + "/marnel-other-XXXXXX";
                if (::mkdtemp(tmpl.data()) == nullptr) continue;
                borrowed = other = tmpl;
                break;
            }
            if (!borrowed) return 77;
        }
        body(other);
        if (borrowed) fs::remove_all(*borrowed);
        std::fflush(stdout);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

}  // namespace

TEST(SkillRemoval, ANestedProjectLosesExactlyWhatItsListingShows) {
    struct Case {
        const char* name;
        fs::path (*project)(const fs::path& home);
        bool linked_after;  // the project's skills folder becomes a link to ".." after the listing
    };
    const Case cases[] = {
        {"a project inside the user's skills folder", [](const fs::path& h) { return h / ".claude/skills/dev"; },
         false},
        {"a project inside the user's skills folder", [](const fs::path& h) { return h / ".claude/skills/dev"; }, true},
        {"the user's skills folder as the project", [](const fs::path& h) { return h / ".claude/skills"; }, false},
        {"the user's skills folder as the project", [](const fs::path& h) { return h / ".claude/skills"; }, true},
        {"a project inside another's .agents skills", [](const fs::path& h) { return h / "repo/.agents/skills/t"; },
         false},
        {"a project inside another's .agents skills", [](const fs::path& h) { return h / "repo/.agents/skills/t"; },
         true},
        {"a project anywhere else", [](const fs::path& h) { return h / "work/app"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.linked_after ? ", linked after the listing" : ""));
        TempHome home;
        const fs::path project = c.project(home.path());
        skill(home.path() / ".claude/skills/lint", "rules.txt");
        fs::create_directories(project / "src");
        std::ofstream(project / "src/main.c") << "int main;\n";
        skill(project / ".claude/skills/src", "run.sh");
        skill(project / ".claude/skills/lint", "notes.md");
        auto first = get_skills(project.string());
        ASSERT_TRUE(first) << first.error();
        std::vector<SkillInfo> order;  // the project's first, so the user's are still there to be reached
        for (const auto& s : *first)
            if (s.scope == "project") order.push_back(s);
        for (const auto& s : *first)
            if (s.scope == "global") order.push_back(s);
        ASSERT_GE(order.size(), 3u);
        if (c.linked_after) {
            fs::remove_all(project / ".claude/skills");
            fs::create_directory_symlink("..", project / ".claude/skills");
        }
        for (const auto& s : order) {
            SCOPED_TRACE(s.scope + " " + s.path);
            auto now = get_skills(project.string());
            ASSERT_TRUE(now);
            const bool shown = listed(*now, s.path) != nullptr;
            const fs::path p(s.path);
            std::error_code ec;
            const fs::path where = fs::canonical(p.parent_path(), ec) / p.filename();
            const auto before = tree(home.path());
            auto r = uninstall_skill_by_path(s.path);
            const auto after = tree(home.path());
            std::set<fs::path> gone;
            for (const auto& e : before)
                if (!after.contains(e)) gone.insert(e);
            if (!shown) {
                EXPECT_FALSE(r) << "removed a skill the listing no longer shows";
                EXPECT_EQ(gone, std::set<fs::path>{}) << "a refused removal deleted something";
                continue;
            }
            EXPECT_TRUE(r) << r.error();
            std::set<fs::path> want;
            for (const auto& e : before) {
                const auto rel = e.lexically_relative(where);
                if (!rel.empty() && *rel.begin() != "..") want.insert(e);
            }
            EXPECT_EQ(gone, want);
        }
        EXPECT_TRUE(fs::exists(project / "src/main.c"));
    }
}

TEST(SkillRemoval, KilledAnywhereOnAnotherFileSystemTheNextCallEndsItAsOneWholeRemoval) {
    // The project lies on another file system than ~/.marnel, so the skill cannot be moved into
    // the app's folder for removals. Killed at any point, the skill is listed with every file it
    // had or not at all, and the next call leaves what one whole removal leaves: the skills folder
    // without it, nothing of it beside it or in the app's folder.
    TempHome home;
    const int code = on_second_file_system(home.path(), [&](const fs::path& other) {
        const fs::path project = other / "app";
        const fs::path skills = project / ".claude/skills";
        const fs::path deploy = skills / "deploy";
        std::vector<fs::path> files = {"SKILL.md"};
        for (int d = 0; d < 4; ++d)
            for (int f = 0; f < 15; ++f) files.push_back("part" + std::to_string(d) + "/f" + std::to_string(f));
        auto arrange = [&] {
            fs::remove_all(home.path() / ".marnel");
            fs::remove_all(skills);
            skill(skills / "keep", "keep.txt");
            for (const auto& f : files) {
                fs::create_directories((deploy / f).parent_path());
                std::ofstream(deploy / f) << f.string();
            }
        };
        auto change = [&] { (void)uninstall_skill_by_path(deploy.string()); };
        arrange();
        const auto steps = marnel::testkit::steps_of(change);
        EXPECT_NE(std::find(steps.begin(), steps.end(), "tree moved aside beside it, not removed yet"), steps.end())
            << "the skill was not moved aside on its own file system";
        // Every step but the removal of one entry, then entries at random, 20 kills in all.
        std::vector<size_t> kills;
        std::vector<size_t> entries;
        for (size_t n = 0; n < steps.size(); ++n)
            (steps[n] == "an entry of a tree removed" ? entries : kills).push_back(n);
        const unsigned seed = std::random_device{}();
        std::mt19937 rng(seed);
        std::shuffle(entries.begin(), entries.end(), rng);
        for (size_t k = 0; kills.size() < 20 && k < entries.size(); ++k) kills.push_back(entries[k]);
        SCOPED_TRACE("seed " + std::to_string(seed));
        for (size_t n : kills) {
            SCOPED_TRACE("killed at step " + std::to_string(n) + " \"" + steps[n] + "\"");
            arrange();
            const int status = marnel::testkit::kill_steps_detail::in_child(change, static_cast<int>(n), -1);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            auto l = get_skills(project.string());
            ASSERT_TRUE(l);
            if (listed(*l, deploy.string())) {
                size_t missing = 0;
                for (const auto& f : files) missing += !fs::exists(deploy / f);
                EXPECT_EQ(missing, 0u) << "listed with files gone";
            }
            (void)uninstall_skill_by_path(deploy.string());
            l = get_skills(project.string());
            ASSERT_TRUE(l);
            EXPECT_EQ(listed(*l, deploy.string()), nullptr);
            EXPECT_NE(listed(*l, (skills / "keep").string()), nullptr);
            std::set<fs::path> left;
            for (const auto& e : fs::directory_iterator(skills)) left.insert(e.path().filename());
            EXPECT_EQ(left, std::set<fs::path>{"keep"});
            EXPECT_TRUE(fs::exists(skills / "keep" / "keep.txt"));
            EXPECT_TRUE(fs::is_empty(home.path() / ".marnel" / "removing"));
        }
    });
    if (code == 77) GTEST_SKIP() << "no second file system to be had";
    EXPECT_EQ(code, 0);
}
