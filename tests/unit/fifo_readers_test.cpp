// A FIFO put where a reader expects a file (by the agent's side, a repository or another program)
// is refused at once: every reader of outside files answers without waiting for a writer that
// never comes. A reader that did wait is let go by opening the FIFO's other end, so the test
// fails instead of hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "commands/hooks/session_events.hpp"
#include "commands/hooks/status_data.hpp"
#include "commands/mcp/config.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/settings/config.hpp"
#include "commands/settings/permissions.hpp"
#include "commands/settings/plugins.hpp"
#include "commands/skills/agents.hpp"
#include "commands/skills/folders.hpp"
#include "commands/teams/teams.hpp"
#include "minisign_keys.hpp"
#include "platform/updater/minisign.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

fs::path or_empty(const Result<std::string>& r) { return r ? fs::path(*r) : fs::path(); }

// Runs `call` with a FIFO at `fifo`; false when it was still waiting after a minute.
bool answers_at_once(const fs::path& fifo, const std::function<void()>& call) {
    fs::create_directories(fifo.parent_path());
    fs::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << fifo;
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return true;
    // Its writer, at last: the reader stuck in open() or read() goes on and sees the end.
    int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (w >= 0) ::close(w);
    done.wait();
    return false;
}

}  // namespace

TEST(FifoReaders, EveryReaderOfOutsideFilesAnswersAtOnce) {
    testkit::TempHome home;
    const fs::path h = home.path();
    const std::string project = (h / "app").string();
    const auto key = testkit::TestKey::make();
    struct Case {
        const char* what;
        fs::path fifo;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"the app's settings", h / ".marnel/config.powershell.json",
         [] { (void)settings::config::get_config(std::nullopt); }},
        {"the shell choice", h / ".marnel/shell.json", [] { (void)settings::config::get_shell_config(); }},
        {"the agent's settings", h / ".claude/settings.json",
         [] { (void)settings::permissions::get_permissions(std::nullopt); }},
        {"a project's settings", h / "app/.claude/settings.local.json",
         [&] { (void)settings::permissions::get_permissions(project); }},
        {"the agent's user file", h / ".claude.json", [] { (void)mcp::get_mcp_servers(std::nullopt); }},
        {"a project's servers", h / "app/.mcp.json", [&] { (void)mcp::get_mcp_servers(project); }},
        {"a transcript, for its last message", h / ".claude/projects/-app/s1.jsonl",
         [] { (void)sessions::get_last_message("s1"); }},
        {"a transcript, for the listing", h / ".claude/projects/-app/s2.jsonl",
         [] { (void)sessions::get_sessions(std::nullopt); }},
        {"a transcript, for the search", h / ".claude/projects/-app/s3.jsonl",
         [] { (void)sessions::search_sessions(std::string("word"), 20, [](const sessions::SessionSearchResult&) {}); }},
        {"a sessions index", h / ".claude/projects/-app/sessions-index.json",
         [] { (void)sessions::get_sessions(std::nullopt); }},
        {"a skill", h / ".claude/skills/s/SKILL.md", [] { (void)skills::get_skills(std::nullopt); }},
        {"an agent", h / ".claude/agents/a/AGENT.md", [] { (void)skills::agents::get_agents(std::nullopt); }},
        {"a team's config", h / ".claude/teams/t/config.json", [] { (void)teams::read_team_config("t"); }},
        {"a team's tasks", h / ".claude/teams/t/tasks.json", [] { (void)teams::read_team_tasks("t"); }},
        {"the plugin register", h / ".claude/plugins/installed_plugins.json",
         [] { (void)settings::plugins::get_plugins(std::nullopt); }},
        {"the status data", or_empty(hooks::status_data::get_status_data_path()),
         [] { (void)hooks::status_data::read_status_data(); }},
        {"the session events", or_empty(hooks::session_events::get_session_event_path()),
         [] { (void)hooks::session_events::read_session_event(); }},
        {"a downloaded update", h / "update.bin",
         [&] {
             auto k = updater::parse_public_key(key.public_b64());
             auto s = updater::parse_signature(key.signature_b64("new program"));
             ASSERT_TRUE(k && s);
             (void)updater::verify_file(*k, *s, h / "update.bin");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.fifo.empty());
        EXPECT_TRUE(answers_at_once(c.fifo, c.call));
        fs::remove(c.fifo);
    }
}
