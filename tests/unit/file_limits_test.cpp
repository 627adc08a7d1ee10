// A file of the agent's that is too large to read is an error that names it, in every listing
// that reads it: never a listing that leaves it out as if it held nothing. The file is sparse,
// so it costs no disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "commands/settings/hook_list.hpp"
#include "commands/settings/permissions.hpp"
#include "commands/settings/plugins.hpp"
#include "commands/teams/teams.hpp"
#include "support/file_read.hpp"
#include "test_home.hpp"

using namespace marnel;

namespace {

std::string home() { return std::getenv("HOME"); }

template <class R>
std::string error_of(const R& r) {
    return r ? std::string("answered") : r.error();
}

TEST(FileLimits, AnAgentsFilePastTheLimitIsAnErrorOfEveryListingThatReadsIt) {
    struct Case {
        const char* file;  // below HOME
        std::function<std::string()> listing;
    };
    const Case cases[] = {
        {".claude.json", [] { return error_of(settings::permissions::get_permissions(std::nullopt)); }},
        {".claude/settings.json", [] { return error_of(settings::permissions::get_permissions(std::nullopt)); }},
        {"proj/.claude/settings.local.json",
         [] { return error_of(settings::permissions::get_permissions(home() + "/proj")); }},
        {".claude/settings.json", [] { return error_of(settings::hook_list::get_hooks(std::nullopt)); }},
        {"proj/.claude/settings.json", [] { return error_of(settings::hook_list::get_hooks(home() + "/proj")); }},
        {".claude/settings.json", [] { return error_of(settings::plugins::get_plugins(std::nullopt)); }},
        {"proj/.claude/settings.local.json", [] { return error_of(settings::plugins::get_plugins(home() + "/proj")); }},
        {".claude/plugins/installed_plugins.json",
         [] { return error_of(settings::plugins::get_plugins(std::nullopt)); }},
        {".claude/teams/crew/config.json", [] { return error_of(teams::scan_all_teams()); }},
        {".claude/teams/crew/inboxes/lead.json", [] { return error_of(teams::scan_team_inboxes("crew")); }},
    };
    const uint64_t size = kGrowingFileLimit + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testkit::TempHome home;
        const auto big = home.write(c.file, "");
        ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);
        EXPECT_EQ(c.listing(), "File is too large: " + big.string() + " (" + std::to_string(size) +
                                   " bytes, the limit is 1073741824 bytes)");
    }
}

}  // namespace
