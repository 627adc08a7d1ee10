#include "commands/skills/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kill_steps.hpp"
#include "link_racer.hpp"
#include "support/removal.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
using namespace marnel::skills;
using marnel::testkit::TempHome;

namespace {

class SkillFolders : public ::testing::Test {
protected:
    TempHome home;
    fs::path user() const { return home.path() / ".claude" / "skills"; }
    fs::path project() const { return home.path() / "work" / "app"; }
    fs::path project_skills() const { return project() / ".claude" / "skills"; }
    void skill(const fs::path& folder, const std::string& name, const std::string& text) const {
        fs::create_directories(folder / name);
        std::ofstream(folder / name / "SKILL.md", std::ios::binary) << text;
    }
    std::vector<SkillInfo> list(std::optional<std::string> p = std::nullopt) const {
        auto r = get_skills(p);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::vector<SkillInfo>{};
    }
};

const SkillInfo* find(const std::vector<SkillInfo>& l, const std::string& path) {
    for (const auto& s : l)
        if (s.path == path) return &s;
    return nullptr;
}

}  // namespace

TEST_F(SkillFolders, NothingAnywhereIsAnEmptyList) {
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(list(project().string()).empty());
}

TEST_F(SkillFolders, ListsUserSkillsThenProjectSkillsWithTheirFallbacks) {
    skill(user(), "review", "---\nname: Review\ndescription: Checks code\n---\n# body");
    skill(user(), "bare", "# no front matter");
    skill(user(), "bom", "\xEF\xBB\xBF---\nname: hidden\n---\n");
    skill(user(), "latin1", "---\nname: caf\xE9\n---\n");
    skill(user(), "empty-name", "---\nname:\n---\n");
    fs::create_directories(user() / "no-skill-file");
    std::ofstream(user() / "plain-file") << "x";
    fs::create_directories(user() / "dir-named" / "SKILL.md");  // a folder named SKILL.md counts
    skill(project_skills(), "review", "---\ndescription: project copy\n---\n");

    auto l = list(project().string());
    ASSERT_EQ(l.size(), 7u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(l[i].scope, "global") << i;
    EXPECT_EQ(l[6].scope, "project");
    EXPECT_EQ(l[6].path, project().string() + "/.claude/skills/review");
    EXPECT_EQ(l[6].name, "review");
    EXPECT_EQ(l[6].description, "project copy");

    struct Want {
        const char* folder;
        const char* name;
        const char* description;
    } wants[] = {
        {"review", "Review", "Checks code"},
        {"bare", "bare", ""},
        {"bom", "bom", ""},
        {"latin1", "latin1", ""},
        {"empty-name", "", ""},
        {"dir-named", "dir-named", ""},
    };
    for (const auto& w : wants) {
        const SkillInfo* s = find(l, (user() / w.folder).string());
        ASSERT_NE(s, nullptr) << w.folder;
        EXPECT_EQ(s->name, w.name) << w.folder;
        EXPECT_EQ(s->description, w.description) << w.folder;
    }
    EXPECT_EQ(marnel::json::compact(marnel::rec::to_ordered(*find(l, (user() / "review").string()))),
              R"({"name":"Review","description":"Checks code","scope":"global","path":")" +
                  (user() / "review").string() +
                  R"(","installed":true,"repository":null,"rating":null,"downloads":null})");
}

TEST_F(SkillFolders, LinksToFoldersCountAndBrokenLinksDoNot) {
    skill(home.path() / "elsewhere", "real", "---\nname: Linked\n---\n");
    fs::create_directories(user());
    fs::create_directory_symlink(home.path() / "elsewhere" / "real", user() / "linked");
    fs::create_directory_symlink(home.path() / "gone", user() / "broken");
    auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].path, (user() / "linked").string());
    EXPECT_EQ(l[0].name, "Linked");
}

TEST_F(SkillFolders, ASkillFileThatIsNotARegularFileIsListedUnderItsFolderName) {
    fs::create_directories(user() / "fifo");
    ASSERT_EQ(::mkfifo((user() / "fifo" / "SKILL.md").c_str(), 0600), 0);
    auto l = list();  // must not wait for a writer
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].name, "fifo");
}

TEST_F(SkillFolders, ProjectFolderJoin) {
    EXPECT_EQ(project_skills_folder("/p/app"), "/p/app/.claude/skills");
    EXPECT_EQ(project_skills_folder("/p/app/"), "/p/app/.claude/skills");
    EXPECT_EQ(project_skills_folder("C:\\p\\app\\"), "C:\\p\\app\\.claude/skills");
}

TEST_F(SkillFolders, AvailableSkillsAreTheFixedSuggestion) {
    skill(user(), "code-review", "---\nname: code-review\n---\n");
    EXPECT_EQ(marnel::json::compact(marnel::rec::to_ordered(get_available_skills())),
              R"([{"name":"code-review","description":"Automated code review","scope":"global","path":"",)"
              R"("installed":false,"repository":"anthropic/official","rating":4.8,"downloads":1200}])");
}

TEST_F(SkillFolders, RemovalIsRefusedOutsideAndAtTheSkillsFolders) {
    skill(user(), "keep", "---\n---\n");
    skill(project_skills(), "keep", "---\n---\n");
    skill(home.path() / "work" / "app" / ".Claude" / "Skills", "odd-case", "x");
    fs::create_directories(home.path() / "outside");
    const std::string security = "Security error: Cannot delete path outside of skills directories: ";
    struct Case {
        std::string path;
        std::string error;  // the whole text, or a prefix ending in ": "
    } cases[] = {
        {user().string(), security + user().string()},
        {user().string() + "/", security + user().string() + "/"},
        {project_skills().string(), security + project_skills().string()},
        {(user() / "keep" / "..").string(), security + (user() / "keep" / "..").string()},
        {(user() / ".." / ".." / "outside").string(), security + (user() / ".." / ".." / "outside").string()},
        {(home.path() / "outside").string(), security + (home.path() / "outside").string()},
        {(project() / ".Claude" / "Skills" / "odd-case").string(),
         security + (project() / ".Claude" / "Skills" / "odd-case").string()},
        {"/", security + "/"},
        {(user() / "keep" / "SKILL.md").string(),
         "Path is not a directory (refusing to delete): " + (user() / "keep" / "SKILL.md").string()},
        {(user() / "missing").string(), "Invalid path '" + (user() / "missing").string() + "': "},
        {"", "Invalid path '': "},
    };
    for (const auto& c : cases) {
        auto r = uninstall_skill_by_path(c.path);
        ASSERT_FALSE(r) << c.path;
        if (c.error.ends_with(": ")) EXPECT_TRUE(r.error().starts_with(c.error)) << c.path << ": " << r.error();
        else EXPECT_EQ(r.error(), c.error) << c.path;
    }
    EXPECT_TRUE(fs::exists(user() / "keep" / "SKILL.md"));
    EXPECT_TRUE(fs::exists(project_skills() / "keep" / "SKILL.md"));
    EXPECT_TRUE(fs::exists(project() / ".Claude" / "Skills" / "odd-case"));
    EXPECT_TRUE(fs::exists(home.path() / "outside"));
}

TEST_F(SkillFolders, RemovalDeletesTheSkillAndNeverFollowsALink) {
    // The skill holds a link to a folder outside; the folder survives the removal.
    fs::create_directories(home.path() / "precious");
    std::ofstream(home.path() / "precious" / "data") << "keep me";
    skill(project_skills(), "tool", "x");
    fs::create_directories(project_skills() / "tool" / "nested" / "deeper");
    std::ofstream(project_skills() / "tool" / "nested" / "deeper" / "f") << "x";
    fs::create_directory_symlink(home.path() / "precious", project_skills() / "tool" / "nested" / "link");
    ASSERT_TRUE(uninstall_skill_by_path((project_skills() / "tool").string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(project_skills() / "tool")));
    EXPECT_TRUE(fs::exists(home.path() / "precious" / "data"));

    // A skill that is itself a link: the link goes, its target stays whole.
    skill(home.path() / "shared", "linked", "---\nname: linked\n---\n");
    fs::create_directories(user());
    fs::create_directory_symlink(home.path() / "shared" / "linked", user() / "linked");
    ASSERT_TRUE(uninstall_skill_by_path((user() / "linked").string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(user() / "linked")));
    EXPECT_TRUE(fs::exists(home.path() / "shared" / "linked" / "SKILL.md"));

    // A path with ".." steps is judged by where it leads: into an .agents skills folder.
    skill(home.path() / "repo" / ".agents" / "skills", "agent-skill", "x");
    fs::create_directories(home.path() / "repo" / "sub");
    ASSERT_TRUE(
        uninstall_skill_by_path((home.path() / "repo" / "sub" / ".." / ".agents" / "skills" / "agent-skill").string()));
    EXPECT_FALSE(fs::exists(home.path() / "repo" / ".agents" / "skills" / "agent-skill"));
    EXPECT_TRUE(fs::exists(home.path() / "repo" / ".agents" / "skills"));
}

TEST_F(SkillFolders, TheUserSkillsFolderReachedThroughALinkStillCounts) {
    // ~/.claude/skills is a link to a folder of another name: its skills may be removed.
    skill(home.path() / "dotfiles" / "my-skills", "mine", "x");
    fs::create_directories(home.path() / ".claude");
    fs::create_directory_symlink(home.path() / "dotfiles" / "my-skills", user());
    ASSERT_TRUE(uninstall_skill_by_path((user() / "mine").string()));
    EXPECT_FALSE(fs::exists(home.path() / "dotfiles" / "my-skills" / "mine"));
    auto r = uninstall_skill_by_path((home.path() / "dotfiles" / "my-skills").string());
    EXPECT_FALSE(r) << "the folder itself stays";
}

TEST_F(SkillFolders, AFolderSwappedForALinkDuringRemovalNeverLeadsItOutside) {
    // Another process swaps a folder on the way for a link and back, over and over: a link to
    // where the skill's place leads to a folder the removal refuses (one outside every skills
    // folder). Whatever the timing, that folder survives: the removal acts on the folders it
    // checked, never on where the path leads a moment later.
    const fs::path victim = home.path() / "victim";
    struct Case {
        const char* name;
        fs::path swapped;   // the folder swapped for a link
        fs::path leads_to;  // what the link names; the skill's place below it is `victim`
    };
    const Case cases[] = {
        {"the project's skills folder", project_skills(), victim},
        {"the project's .claude folder", project() / ".claude", home.path() / "other"},
        {"the project folder", project(), home.path() / "another"},
    };
    fs::create_directories(home.path() / "other");
    fs::create_directory_symlink(victim, home.path() / "other" / "skills");
    fs::create_directories(home.path() / "another" / ".claude");
    fs::create_directory_symlink(victim, home.path() / "another" / ".claude" / "skills");
    const fs::path skill = project_skills() / "tool";
    for (const auto& c : cases) {
        fs::create_directories(victim / "tool");
        std::ofstream(victim / "tool" / "keep") << "keep me";
        ASSERT_FALSE(uninstall_skill_by_path((victim / "tool").string())) << "outside every skills folder";
        fs::create_directories(skill);
        const fs::path rel = skill.lexically_relative(c.swapped);
        long removed = 0;
        int reached_outside_at = 0;
        {
            marnel::testkit::LinkRacer racer(c.swapped, c.leads_to, [&](const fs::path& real) {
                std::error_code ec;
                fs::create_directories(real / rel, ec);  // the skill comes back for the next call
            });
            for (int call = 1; call <= 2000 && reached_outside_at == 0; ++call) {
                racer.begin_call();
                if (uninstall_skill_by_path(skill.string())) ++removed;
                ASSERT_TRUE(racer.await_round()) << c.name;
                if (!fs::exists(victim / "tool" / "keep")) reached_outside_at = call;
            }
            racer.stop();
            std::cerr << c.name << ": " << removed << " removals, " << racer.swaps() << " swaps\n";
        }
        EXPECT_EQ(reached_outside_at, 0) << c.name << ": the outside folder was removed at call " << reached_outside_at;
        EXPECT_TRUE(fs::is_directory(c.swapped) && !fs::is_symlink(c.swapped)) << c.name;
    }
}

TEST_F(SkillFolders, ALinkPerSkillLosesOnlyItsLinkWhereverTheProjectsOwnLinksLead) {
    // The project's .claude folder is an absolute link to one inside the project, and a skill
    // in it a link to a folder outside: the skill is the project's, and its removal takes the
    // link only, however the walk to it went.
    skill(home.path() / "shared", "tool", "---\nname: tool\n---\n");
    fs::create_directories(project() / "conf" / ".claude" / "skills");
    fs::create_directory_symlink(project() / "conf" / ".claude", project() / ".claude");
    fs::create_directory_symlink(home.path() / "shared" / "tool", project() / "conf" / ".claude" / "skills" / "tool");
    auto l = list(project().string());
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].scope, "project");
    EXPECT_EQ(l[0].path, (project_skills() / "tool").string());
    auto r = uninstall_skill_by_path(l[0].path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(project() / "conf" / ".claude" / "skills" / "tool")));
    EXPECT_TRUE(fs::exists(home.path() / "shared" / "tool" / "SKILL.md"));
}

TEST_F(SkillFolders, AProjectInsideTheUserSkillsFolderHasItsSkillsRemovedAsItsOwn) {
    // A skill repository cloned into the user's skills folder to work on it: its own skills are
    // the project's. Once a pull turns its skills folder into a link to `../..` (the user's
    // skills folder), the listed path leads to the user's skill of the same name, which stays.
    const fs::path dev = user() / "dev";
    skill(user(), "lint", "---\nname: lint\n---\n");
    std::ofstream(user() / "lint" / "rules.txt") << "the user's own\n";
    skill(dev / ".claude" / "skills", "lint", "---\nname: lint\n---\n");
    const fs::path listed = dev / ".claude" / "skills" / "lint";
    const SkillInfo* own = find(list(dev.string()), listed.string());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->scope, "project");
    fs::remove_all(dev / ".claude" / "skills");
    fs::create_directory_symlink("../..", dev / ".claude" / "skills");
    EXPECT_EQ(find(list(dev.string()), listed.string()), nullptr);
    auto r = uninstall_skill_by_path(listed.string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("leads outside the project folder"), std::string::npos) << r.error();
    EXPECT_EQ(marnel::testkit::slurp(user() / "lint" / "rules.txt"), "the user's own\n");
    // Before the link, the project's skill goes and the user's stays.
    fs::remove(dev / ".claude" / "skills");
    skill(dev / ".claude" / "skills", "lint", "---\nname: lint\n---\n");
    ASSERT_TRUE(uninstall_skill_by_path(listed.string()));
    EXPECT_FALSE(fs::exists(listed));
    EXPECT_TRUE(fs::exists(user() / "lint" / "rules.txt"));
}

TEST_F(SkillFolders, ARemovalKilledAtAnyStepLeavesTheSkillWholeOrGone) {
    // Killed anywhere, the skill is listed with every file it had or not at all; what the
    // removal left in the app's own folder goes at the next start.
    const fs::path folder = project_skills() / "deploy";
    auto arrange = [&] {
        fs::remove_all(home.path() / ".marnel");
        skill(project_skills(), "deploy", "---\nname: deploy\n---\n");
        for (const char* f : {"a.sh", "b.sh", "notes/c.md"}) {
            fs::create_directories((folder / f).parent_path());
            std::ofstream(folder / f) << f;
        }
    };
    auto steps = marnel::testkit::kill_at_every_step(
        arrange, [&] { (void)uninstall_skill_by_path(folder.string()); },
        [&](const std::string&) {
            if (find(list(project().string()), folder.string())) {
                for (const char* f : {"SKILL.md", "a.sh", "b.sh", "notes/c.md"})
                    EXPECT_TRUE(fs::exists(folder / f)) << "listed without " << f;
            }
            marnel::clear_cut_removals();
            EXPECT_TRUE(!fs::exists(home.path() / ".marnel" / "removing") ||
                        fs::is_empty(home.path() / ".marnel" / "removing"));
        });
    EXPECT_FALSE(steps.empty());
}
