#include "commands/hooks/wsl.hpp"

#include <filesystem>
#include <string>

#include "commands/home/shell_lookup.hpp"
#include "commands/hooks/agent_settings.hpp"
#include "commands/hooks/scripts.hpp"
#include "commands/hooks/setup.hpp"
#include "platform/wsl.hpp"
#include "support/atomic_file.hpp"
#include "support/home_folders.hpp"
#include "support/log.hpp"
#include "support/utf.hpp"

namespace marnel::hooks::wsl {

namespace fs = std::filesystem;
namespace hs = hooks::scripts;

namespace {

struct Target {
    std::string distro;
    std::string home_seen_from_wsl;  // W: the Windows home under the distribution's drive mount
    fs::path windows_data_dir;
};

// The common beginning: distribution, mount root, both views of the home, the Windows-side
// data folder and the installer's bridge file.
Result<Target> prepare(const char* bridge_file, const char* create_error) {
    auto distro = home::load_wsl_distro();
    if (!distro) return err("No WSL distro configured");
    std::string mount = home::wsl_has_host_mount(*distro);
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    Target t{*distro, hs::wsl_windows_home(home->string(), mount), *home / ".marnel"};
    if (Status s = create_dirs(t.windows_data_dir); !s) return err("Failed to create marnel directory: " + s.error());
    if (Status s = hooks::setup::create_file_if_missing(t.windows_data_dir / bridge_file); !s)
        return err(std::string(create_error) + s.error());
    return t;
}

Status run_script(const Target& t, const hs::ShScript& script, const char* component) {
    auto lock = hooks::agent_settings::lock_agent_settings();
    // The script's words follow it: sh gives the first word after the script to $0.
    std::vector<std::string> args = {"-d", t.distro, "-e", "sh", "-c", script.text, "sh"};
    args.insert(args.end(), script.args.begin(), script.args.end());
    auto r = platform::run_wsl(args);
    if (!r) return std::move(r).take_error();
    // Cut at its time limit, the script did not install anything that can be counted on.
    if (r->timed_out) return err(platform::wsl_timeout_text());
    if (!r->success()) log_line(std::string("[") + component + "] Warning: " + utf::lossy_utf8(r->err));
    return ok_status();
}

}  // namespace

Status install_wsl_session_hook() {
    auto t = prepare("session-event.json", "Failed to create event file: ");
    if (!t) return std::move(t).take_error();
    std::string hook = t->home_seen_from_wsl + "/.marnel/hooks/session-hook.sh";
    std::string events = t->home_seen_from_wsl + "/.marnel/session-event.json";
    return run_script(*t, hs::wsl_session_hook_installer(hook, events), "setup_session_hooks_wsl");
}

Status install_wsl_statusline() {
    auto t = prepare("status-data.json", "Failed to create status data file: ");
    if (!t) return std::move(t).take_error();
    std::string status = t->home_seen_from_wsl + "/.marnel/status-data.json";
    return run_script(*t, hs::wsl_statusline_installer(status), "setup_statusline_wsl");
}

}  // namespace marnel::hooks::wsl
