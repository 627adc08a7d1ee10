// The removal of a listed skill against what the listing showed: projects that lie in a skills
// folder or are one, a project skills folder that turns into a link after the listing.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "commands/skills/folders.hpp"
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
