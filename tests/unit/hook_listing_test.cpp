/*
 * Writes settings files with hooks into a temporary home and a project folder below it, then
 * checks what the hook listing reads back from them. One test covers merging the user, project and
 * project-local files, with the app's own hooks left out. Others cover files that must add
 * nothing, either because their content is malformed or because opening or reading them would
 * never finish. The last test needs no files and compares a fixed list of repositories with its
 * JSON text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/settings/hook_list.hpp"
#include "hookbridge_home.hpp"

namespace fs = std::filesystem;
namespace settings = marnel::settings;

namespace {

class HookListing : public marnel::testing::TempHome {
protected:
    // Flattens each hook to "scope name event command" and sorts, so a comparison does not depend
    // on listing order; the order is checked separately by index.
    static std::vector<std::string> lines(const std::vector<settings::hook_list::HookInfo>& items) {
        std::vector<std::string> out;
        for (const auto& h : items) out.push_back(h.scope + " " + h.name + " " + h.event + " " + h.command);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(HookListing, ListsUserProjectAndLocalHooksWithoutTheAppsOwn) {
    // This path lies in the app's data folder, and hooks running it must not be listed. The user's
    // ~/bin/my-session-hook.sh has a similar file name and must stay.
    std::string own = (data() / "hooks" / "session-hook.sh").string();
    write(settings(), R"({"statusLine": {"command": "x"}, "hooks": {
      "Stop": [{"hooks": [{"type": "command", "command": ")" +
                          own + R"("},
                          {"type": "command", "command": "~/bin/my-session-hook.sh"}]},
               {"matcher": null, "hooks": [{"command": "notify-send done"}]}],
      "SessionStart": [{"hooks": [{"type": "command", "command": ")" +
                          own + R"("}]}]}})");
    fs::path project = root_ / "project";
    // A null type is accepted, as is a null matcher or a missing type in the user's file, and the
    // extra timeout does not spoil the entry.
    write(project / ".claude" / "settings.json", R"({"hooks": {"Notification": [{"matcher": "idle",
      "hooks": [{"type": "command", "command": "say one"}, {"type": null, "command": "say two", "timeout": 5}]}]}})");
    write(project / ".claude" / "settings.local.json",
          R"({"hooks": {"Stop": [{"hooks": [{"command": "notify-send done"}]}]}})");

    auto all = settings::hook_list::get_hooks(project.string());
    ASSERT_TRUE(all);
    // The number in a name is the hook's place within its own group, with skipped ones counted. In
    // the user's Stop list, ~/bin/my-session-hook.sh comes second, after the app's own, so it is
    // stop-2, while notify-send is first in the next group and so stop-1.
    EXPECT_EQ(lines(*all), (std::vector<std::string>{
                               "project notification-1 Notification say one",
                               "project notification-2 Notification say two",
                               "project-local stop-1 Stop notify-send done",
                               "user stop-1 Stop notify-send done",
                               "user stop-2 Stop ~/bin/my-session-hook.sh",
                           }));
    // Files come in the order user, project, project-local.
    ASSERT_EQ(all->size(), 5u);
    // Two user hooks, two project hooks and one project-local hook put the first scope at index 0
    // and the last at index 4.
    EXPECT_EQ((*all)[0].scope, "user");
    EXPECT_EQ((*all)[4].scope, "project-local");
    EXPECT_EQ(marnel::json::compact(marnel::rec::to_ordered((*all)[4])),
              R"({"name":"stop-1","event":"Stop","command":"notify-send done","scope":"project-local"})");

    auto user_only = settings::hook_list::get_hooks(std::nullopt);
    ASSERT_TRUE(user_only);
    EXPECT_EQ(user_only->size(), 2u);
    // A project folder that does not exist adds nothing, so the two user hooks remain.
    EXPECT_EQ(settings::hook_list::get_hooks((root_ / "nowhere").string())->size(), 2u);
}

TEST_F(HookListing, AMalformedFileContributesNothing) {
    // Each text also holds a hook with command "a", so an empty result shows that one bad part
    // drops the whole file, not just its entry.
    const char* malformed[] = {
        R"({"hooks": {"Stop": [{"hooks": [{"command": "a"}, {"type": "command"}]}]}})",  // no command
        "// comment\n{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"a\"}]}]}}",    // comments
        R"({"hooks": {"Stop": [{"matcher": 5, "hooks": [{"command": "a"}]}]}})",         // matcher kind
        R"({"hooks": {"Stop": {"hooks": [{"command": "a"}]}}})",                         // not a list
        R"({"hooks": {"Stop": [{"hooks": [{"command": "a", "command": "b"}]}]}})",       // repeated key
    };
    for (const char* text : malformed) {
        write(settings(), text);
        EXPECT_TRUE(settings::hook_list::collect_settings_hooks(settings(), "user")->empty()) << text;
    }
    // Only the first "hooks" holds an entry, so the empty result shows that it is not picked up.
    write(settings(), R"({"hooks": {"Stop": [{"hooks": [{"command": "a"}]}]}, "hooks": {}})");
    EXPECT_TRUE(settings::hook_list::collect_settings_hooks(settings(), "user")->empty()) << "hooks given twice";
    EXPECT_TRUE(settings::hook_list::collect_settings_hooks(root_ / "missing.json", "user")->empty());
}

TEST_F(HookListing, AFileThatIsNoRegularFileIsPassedOverWithoutWaiting) {
    // A good user file shows that the listing carries on past the two project files it cannot use.
    write(settings(), R"({"hooks": {"Stop": [{"hooks": [{"command": "mine"}]}]}})");
    fs::path project = root_ / "project";
    fs::create_directories(project / ".claude");
    fs::create_symlink("/dev/zero", project / ".claude" / "settings.local.json");   // never ends
    ASSERT_EQ(::mkfifo((project / ".claude" / "settings.json").c_str(), 0600), 0);  // no writer: open waits
    auto all = settings::hook_list::get_hooks(project.string());
    ASSERT_TRUE(all);
    EXPECT_EQ(lines(*all), std::vector<std::string>{"user stop-1 Stop mine"});
}

TEST(SkillSources, TheListIsFixed) {
    auto list = settings::hook_list::get_repositories();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(
        marnel::json::compact(marnel::rec::to_ordered(list)),
        R"([{"id":"1","url":"anthropic/official-skills","name":"Anthropic Official","type":"skills","itemCount":12}])");
}

}  // namespace
