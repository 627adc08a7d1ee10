/*
 * Checks how agents are gathered from `.claude/agents` in the home and, when a project path is
 * given, in that project. An agent is either an `.md` file or a folder holding `AGENT.md`; its
 * name and description come from the front matter, with the file or folder name to fall back on.
 * The tests build such trees in a temporary home and compare flattened, sorted entries. The last
 * one runs the agent scan and the skill scan over the same folders to hold both to one rule for
 * what counts as a definition.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/skills/agents.hpp"
#include "commands/skills/folders.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
namespace skills = marnel::skills;
using marnel::testkit::TempHome;

namespace {

// "name|description|scope|path relative to HOME", sorted (the listing order is the file system's).
std::vector<std::string> lines(const std::vector<skills::agents::AgentInfo>& items, const fs::path& home) {
    std::vector<std::string> out;
    for (const auto& a : items) {
        std::string path = a.path;
        // Cuts the home and its slash, so the expected lines do not depend on where the temporary
        // home lies. A path outside it stays whole.
        if (path.starts_with(home.string() + "/")) path = path.substr(home.string().size() + 1);
        out.push_back(a.name + "|" + a.description + "|" + a.scope + "|" + path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Agents, ListsFilesAndFoldersByTheirFrontMatter) {
    TempHome h;
    h.write(".claude/agents/reviewer.md", "You review code.\n");
    // A folder agent without a name takes the folder's, and its path is the folder, not the
    // `AGENT.md` in it.
    h.write(".claude/agents/helper/AGENT.md", "---\ndescription: Helps out\n---\nbody");
    h.write(".claude/agents/a.b.md", "no front matter");
    // CRLF line ends are accepted, and quotes of either kind are stripped from the end of the
    // value, so `"quoted'"` gives `quoted`.
    h.write(".claude/agents/q.md", "---\r\nname: \"quoted'\"\r\ndescription:\r\n---\r\n");
    // A byte order mark before the dashes keeps the front matter from being recognised, so the
    // agent is listed as `bom`, not `hidden`.
    h.write(".claude/agents/bom.md", "\xEF\xBB\xBF---\nname: hidden\n---\n");
    // A name key that is present but empty gives an empty name. The fallback to the file name
    // applies only when no name is found.
    h.write(".claude/agents/empty-name.md", "---\nname:\n---\n");
    // Block text is not read: the description becomes the bare `|`, which is why the expected line
    // has three bars in a row after `block`.
    h.write(".claude/agents/block.md", "---\nname: block\ndescription: |\n  long text\n---\n");
    // The front matter ends at the first `---` even in mid-line. The description is cut to
    // `before`, and the name after it is never reached, leaving `dashes`.
    h.write(".claude/agents/dashes.md", "---\ndescription: before---after\nname: unseen\n---\n");
    h.write(".claude/agents/nested.md", "---\nmeta:\n  name: inner\nname: outer\n---\n");
    // A file that is not valid UTF-8 is still listed, but under its file name and without what its
    // front matter says.
    h.write(".claude/agents/latin1.md", "---\nname: caf\xE9\n---\n");
    h.write(".claude/agents/x.md", "---\nname: x\n---\n");
    // A file and a folder of the same name are two agents; neither hides the other. This empty
    // definition still counts.
    h.write(".claude/agents/x/AGENT.md", "");
    // Not agents: another extension, an upper-case one, a folder without AGENT.md, a deeper file,
    // a hidden ".md", a folder's AGENT.md of another case.
    h.write(".claude/agents/notes.txt", "---\nname: no\n---\n");
    h.write(".claude/agents/LOUD.MD", "---\nname: no\n---\n");
    h.write(".claude/agents/.md", "---\nname: no\n---\n");
    h.write(".claude/agents/empty-folder/readme.md", "---\nname: no\n---\n");
    h.write(".claude/agents/lower/agent.md", "---\nname: no\n---\n");
    // A link to a definition counts as the file it names.
    fs::create_symlink(h.path() / ".claude" / "agents" / "reviewer.md", h.path() / ".claude" / "agents" / "linked.md");
    h.write("proj/.claude/agents/local.md", "---\nname: 'Local one'\ndescription: \"Project only\"\n---\n");

    auto all = skills::agents::get_agents((h.path() / "proj").string());
    ASSERT_TRUE(all);
    // Sorting is by byte, so the capital of `Local one` comes first and the entry with an empty
    // name last, as its line starts with a bar, which sorts after the letters.
    EXPECT_EQ(lines(*all, h.path()), (std::vector<std::string>{
                                         "Local one|Project only|project|proj/.claude/agents/local.md",
                                         "a.b||user|.claude/agents/a.b.md",
                                         "block|||user|.claude/agents/block.md",
                                         "bom||user|.claude/agents/bom.md",
                                         "dashes|before|user|.claude/agents/dashes.md",
                                         "helper|Helps out|user|.claude/agents/helper",
                                         "latin1||user|.claude/agents/latin1.md",
                                         "linked||user|.claude/agents/linked.md",
                                         "outer||user|.claude/agents/nested.md",
                                         "quoted||user|.claude/agents/q.md",
                                         "reviewer||user|.claude/agents/reviewer.md",
                                         "x||user|.claude/agents/x",
                                         "x||user|.claude/agents/x.md",

                                         "||user|.claude/agents/empty-name.md",
                                     }));
    // User entries come first.
    EXPECT_EQ(all->back().scope, "project");
    // Without a project the one project entry drops out of the 14 above, leaving 13.
    EXPECT_EQ(lines(*skills::agents::get_agents(std::nullopt), h.path()).size(), 13u);
    // Pins the field names and their order in the JSON form. The path is absolute there, unlike in
    // the flattened lines.
    EXPECT_EQ(marnel::json::compact(marnel::rec::to_ordered(all->back())),
              R"({"name":"Local one","description":"Project only","scope":"project","path":")" +
                  (h.path() / "proj").string() + R"(/.claude/agents/local.md"})");
}

TEST(Agents, MissingFoldersListNothingAndTheHomeAsProjectListsTwice) {
    TempHome h;
    // Neither agents folder exists yet, and that is an empty list rather than an error.
    EXPECT_TRUE(skills::agents::get_agents((h.path() / "proj").string())->empty());
    h.write(".claude/agents/one.md", "");
    // The two scans are not merged by path, so one file appears once for each scope, the user's
    // first.
    auto twice = skills::agents::get_agents(h.path().string());
    ASSERT_EQ(twice->size(), 2u);
    EXPECT_EQ((*twice)[0].scope, "user");
    EXPECT_EQ((*twice)[1].scope, "project");
    // A project path ending in a separator gets no second one.
    EXPECT_EQ(skills::agents::get_agents(h.path().string() + "/")->back().path,
              h.path().string() + "/.claude/agents/one.md");
}

TEST(Agents, AFolderIsAnAgentWhenItsDefinitionIsThereAsSkillFoldersAre) {
    // The same folders as agents and as skills: a definition reached through a link counts, a
    // link that leads nowhere does not, one that is not a file still names the folder.
    TempHome h;
    // One root serves both scans, which is possible because they take the folder to scan as an
    // argument.
    const fs::path root = h.path() / "defs";
    h.write("defs/real/AGENT.md", "---\nname: real\n---\n");
    h.write("elsewhere/def.md", "---\nname: linked\n---\n");
    fs::create_directories(root / "linked");
    fs::create_symlink(h.path() / "elsewhere" / "def.md", root / "linked" / "AGENT.md");
    fs::create_directories(root / "dangling");
    fs::create_symlink(h.path() / "gone.md", root / "dangling" / "AGENT.md");
    // Here `AGENT.md` is itself a folder, the case of an entry that exists but is not a file.
    fs::create_directories(root / "folder" / "AGENT.md");
    // The link target is relative, so it resolves inside each folder. In `linked` it takes two
    // steps to reach `def.md`, and in `dangling` it ends at the same missing file.
    for (const char* name : {"real", "linked", "dangling", "folder"})
        fs::create_symlink("AGENT.md", root / name / "SKILL.md");  // the skills' name for the same entry
    std::vector<std::string> as_agents, as_skills;
    // Folder names are taken from the paths, not from the front matter, so the comparison shows
    // which folders were accepted whatever their definitions say.
    for (const auto& a : skills::agents::scan_agent_dir(root.string(), "user"))
        as_agents.push_back(fs::path(a.path).filename());
    for (const auto& s : marnel::skills::scan_skill_dirs(root, "global"))
        as_skills.push_back(fs::path(s.path).filename());
    std::sort(as_agents.begin(), as_agents.end());
    std::sort(as_skills.begin(), as_skills.end());
    // The literal fixes the accepted folders, without `dangling`. Comparing the two scans alone
    // would also pass if both were wrong in the same way.
    EXPECT_EQ(as_agents, (std::vector<std::string>{"folder", "linked", "real"}));
    EXPECT_EQ(as_agents, as_skills);
}

}  // namespace
