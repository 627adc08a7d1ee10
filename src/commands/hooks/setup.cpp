#include "commands/hooks/setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/home/shell_lookup.hpp"
#include "commands/hooks/agent_settings.hpp"
#include "commands/hooks/scripts.hpp"
#include "commands/hooks/wsl.hpp"
#include "support/atomic_file.hpp"
#include "support/home_folders.hpp"
#include "support/os_error.hpp"

namespace marnel::hooks::setup {

namespace hs = hooks::scripts;

Status create_file_if_missing(const fs::path& path) {
    // An existing file is never opened: one the user may not write is there all the same.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return ok_status();
        // A link to a file that is missing: the file is made where the link points.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) return err(os_error_text(errno));
    ::close(fd);
    return ok_status();
}

namespace {

// The data folder and the bridge file the installer needs, both created when missing.
Result<fs::path> prepare_data_dir(const char* file, const char* create_error) {
    auto dir = marnel_data_dir();
    if (!dir) return std::move(dir).take_error();
    if (Status s = create_dirs(*dir); !s) return err("Failed to create marnel directory: " + s.error());
    if (Status s = create_file_if_missing(*dir / file); !s) return err(std::string(create_error) + s.error());
    return std::move(dir).value();
}

Result<fs::path> hooks_dir() {
    auto dir = marnel_data_dir();
    if (!dir) return std::move(dir).take_error();
    fs::path hooks = *dir / "hooks";
    if (Status s = create_dirs(hooks); !s) return err("Failed to create hooks directory: " + s.error());
    return hooks;
}

}  // namespace

Result<fs::path> install_session_hook_script() {
    auto hooks = hooks_dir();
    if (!hooks) return std::move(hooks).take_error();
    fs::path event_file = hooks->parent_path() / "session-event.json";
    fs::path script = *hooks / "session-hook.sh";
    // Replaced by rename, so a hook that is running keeps reading the script it started with.
    WriteOptions executable;
    executable.mode = 0755;
    if (Status s = write_file_atomic(script, hs::session_hook_sh_script(event_file.string()), executable); !s)
        return err("Failed to write hook script: " + s.error());
    return script;
}

std::string hook_command_for(const fs::path& script) { return hs::sh_word(script.string()); }

Status setup_session_hooks() {
    if (home::is_wsl_default_shell()) return hooks::wsl::install_wsl_session_hook();
    auto dir = prepare_data_dir("session-event.json", "Failed to create event file: ");
    if (!dir) return std::move(dir).take_error();
    auto script = install_session_hook_script();
    if (!script) return std::move(script).take_error();
    std::string command = hook_command_for(*script);
    auto settings = hooks::agent_settings::user_settings_path();
    if (!settings) return std::move(settings).take_error();
    return hooks::agent_settings::update_settings(*settings, {}, [&](shared_json::Document& doc) -> Result<bool> {
        if (Status s = hooks::agent_settings::merge_session_hooks(doc, command); !s) return std::move(s).take_error();
        return true;  // written even when no list changed
    });
}

Result<std::string> install_statusline_script(bool git_bash_found) {
    auto hooks = hooks_dir();
    if (!hooks) return std::move(hooks).take_error();
    fs::path status_file = hooks->parent_path() / "status-data.json";
    if (git_bash_found) return hs::tee_statusline_command(status_file.string());
    fs::path script = *hooks / "statusline-hook.ps1";
    if (Status s = write_file_atomic(script, hs::statusline_ps1_script(hs::to_backslashes(status_file.string()))); !s)
        return err("Failed to write statusline hook script: " + s.error());
    return hs::powershell_statusline_command(hs::to_forward_slashes(script.string()));
}

// The host form of the Git Bash search: the agent runs its commands through a POSIX shell here.
Result<std::string> install_statusline_script() { return install_statusline_script(true); }

Status setup_statusline() {
    if (home::is_wsl_default_shell()) return hooks::wsl::install_wsl_statusline();
    auto dir = prepare_data_dir("status-data.json", "Failed to create status data file: ");
    if (!dir) return std::move(dir).take_error();
    auto settings = hooks::agent_settings::user_settings_path();
    if (!settings) return std::move(settings).take_error();
    hooks::agent_settings::UpdateOptions opts;
    opts.strip_comments = true;
    opts.backup = true;
    return hooks::agent_settings::update_settings(*settings, opts, [](shared_json::Document& doc) -> Result<bool> {
        auto command = install_statusline_script();
        if (!command) return std::move(command).take_error();
        return hooks::agent_settings::merge_statusline(doc, *command);
    });
}

}  // namespace marnel::hooks::setup
