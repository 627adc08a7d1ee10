/*
 * Loads and saves the settings kept as JSON under the home folder's ".marnel", one file per kind
 * of shell plus one for the shell choice, and answers a few questions about the current model,
 * working folder and remote access start. Loading falls back to defaults when there is no file or
 * it does not decode, while a failed read is returned as an error. Both setters go through
 * write_settings, which relies on one size limit shared with the readers. The command table at the
 * end binds these functions to their names, and incoming records pass a NUL check on the way in.
 */
#include "commands/settings/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/home/claude_home.hpp"
#include "commands/sessions/store.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/home_folders.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/utf.hpp"

namespace marnel::settings::config {

namespace fs = std::filesystem;

// Built in memory only: get_config hands it out without writing a file. The shell asked for is
// echoed, so "cmd" gives a defaultShell of "cmd", and no shell gives "powershell".
Config default_config(const std::optional<std::string>& shell) {
    Config c;
    c.theme = "dark";
    c.fontSize = 14;
    c.fontFamily = "Menlo, Monaco, monospace";
    c.panelDefaultOpen = true;
    c.panelWidth = 280;
    c.expandedSections = {"sessions", "dirs"};
    c.confirmBeforeClear = true;
    c.headerDisplayItems = {"context", "model"};
    c.defaultShell = shell ? *shell : "powershell";
    c.externalEditor = "code";
    c.terminalScrollback = kDefaultScrollback;
    return c;
}

// Any name containing "wsl" maps to the same file, so "wsl:a" and "wsl:b" share config.wsl.json.
// The other names must match exactly; no shell or an unknown one lands on the powershell file.
Result<fs::path> config_path_for_shell(const std::optional<std::string>& shell) {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    const char* name = "config.powershell.json";
    if (shell) {
        if (shell->find("wsl") != std::string::npos) name = "config.wsl.json";
        else if (*shell == "git-bash") name = "config.git-bash.json";
        else if (*shell == "cmd") name = "config.cmd.json";
    }
    return *home / ".marnel" / name;
}

// Handed out by reference, so a caller that assigns to it changes the limit for later reads,
// backups and writes alike.
uint64_t& settings_file_limit() {
    static uint64_t limit = kSettingsFileLimit;
    return limit;
}

namespace {

// Before a settings file that no longer decodes is replaced, its bytes are kept beside it as
// "<file>.bak", so a hand edit with a typo is not silently lost. Caller holds the path lock.
template <class Rec>
void keep_undecodable(const fs::path& path, const char* component) {
    if (!path_exists(path)) return;
    auto bytes = read_file(path, settings_file_limit());
    if (!bytes) return;  // unreadable: the write below reports what is wrong
    std::string why;
    if (!utf::is_valid_utf8(*bytes)) {
        why = "stream did not contain valid UTF-8";
    } else {
        // Decoded as the same record type that is about to be written; a file that still decodes
        // needs no copy.
        auto r = rec::from_text<Rec>(*bytes);
        if (r) return;
        why = r.error();
    }
    fs::path bak = path;
    // Appends to the whole name instead of swapping the extension: config.cmd.json becomes
    // config.cmd.json.bak.
    bak += ".bak";
    // A private settings file (it may hold a token) keeps a private copy.
    WriteOptions same_mode;
    struct stat st {};
    // The mask drops the file type bits, so a regular file's 0100600 gives 0600. If stat fails,
    // the mode stays as WriteOptions sets it.
    if (::stat(path.c_str(), &st) == 0) same_mode.mode = st.st_mode & 07777;
    // A failed copy is only logged; the save goes on regardless.
    Status s = write_file_atomic(bak, *bytes, same_mode);
    if (s)
        log_line(std::string("[") + component + "] Warning: " + path.string() + " could not be read (" + why +
                 "); kept it as " + bak.string());
    else
        log_line(std::string("[") + component + "] Warning: Failed to keep " + path.string() + " as " + bak.string() +
                 ": " + s.error());
}

// A text the next read would refuse as too large is refused here instead: written, it would
// replace a file that reads with one that does not, and the next start would lose every setting.
template <class Rec>
Status write_settings(const fs::path& path, const Rec& record, const char* component) {
    // The limit is checked against the indented text, since those are the bytes the next read has
    // to take in.
    std::string text = json::indented(rec::to_ordered(record));
    if (text.size() > settings_file_limit())
        return err("The settings come to " + std::to_string(text.size()) +
                   " bytes, more than a settings file may hold (" + std::to_string(settings_file_limit()) +
                   " bytes); " + path.filename().string() + " was left as it was");
    if (Status s = create_dirs(path.parent_path()); !s) return s;
    // Held until the function returns, so the bytes kept as backup and the file replaced are the
    // same among writers taking this lock.
    auto lock = lock_path(path);
    keep_undecodable<Rec>(path, component);
    return write_file_atomic(path, text);
}

}  // namespace

Result<Config> get_config(const std::optional<std::string>& shell) {
    auto path = config_path_for_shell(shell);
    if (!path) return std::move(path).take_error();
    if (!path_exists(*path)) return default_config(shell);
    auto text = read_text_file(*path, settings_file_limit());
    if (!text) return std::move(text).take_error();
    auto c = rec::from_text<Config>(*text);
    // The decode error is dropped and the file left untouched; its bytes are copied aside only
    // when set_config replaces it.
    if (!c) return default_config(shell);
    return std::move(c).value();
}

// The shell argument picks the file, not the defaultShell inside the record.
Status set_config(const Config& config, const std::optional<std::string>& shell) {
    auto path = config_path_for_shell(shell);
    if (!path) return std::move(path).take_error();
    return write_settings(*path, config, "set_config");
}

Result<fs::path> shell_config_path() {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    return *home / ".marnel" / "shell.json";
}

Result<ShellConfig> get_shell_config() {
    auto path = shell_config_path();
    if (!path) return std::move(path).take_error();
    if (!path_exists(*path)) return ShellConfig{"powershell", ""};
    auto text = read_text_file(*path, settings_file_limit());
    if (!text) return std::move(text).take_error();
    auto c = rec::from_text<ShellConfig>(*text);
    if (!c) return ShellConfig{"powershell", ""};
    return std::move(c).value();
}

Status set_shell_config(const ShellConfig& config) {
    auto path = shell_config_path();
    if (!path) return std::move(path).take_error();
    return write_settings(*path, config, "set_shell_config");
}

namespace {

// Among the listed entries that pass `want` and whose times can be read, the one modified
// last; equal times keep the entry listed first.
template <class Want>
std::optional<fs::path> newest_entry(const fs::path& dir, Want want) {
    std::error_code ec;
    FolderListing it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    struct timespec best_t {};
    for (; it != FolderListing(); it.increment(ec)) {
        // A listing that fails partway still yields the best entry found so far.
        if (ec) break;
        const fs::path& p = it->path();
        // stat follows symbolic links, so a link to a folder passes as a folder and is dated by
        // its target.
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) continue;
        if (!want(p, st)) continue;
        // Seconds decide first, nanoseconds only on a tie: 100 s 9 ns beats 100 s 5 ns, and 101 s
        // 0 ns beats both.
        if (!best || st.st_mtim.tv_sec > best_t.tv_sec ||
            (st.st_mtim.tv_sec == best_t.tv_sec && st.st_mtim.tv_nsec > best_t.tv_nsec)) {
            best = p;
            best_t = st.st_mtim;
        }
    }
    return best;
}

}  // namespace

// Goes from the newest project folder to the newest .jsonl directly inside it. "opus" is the
// answer whenever a step finds nothing; only an unresolved home or a failed tail read is an error.
Result<std::string> get_model() {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    fs::path projects = *home / "projects";
    if (!path_exists(projects)) return std::string("opus");
    auto project = newest_entry(projects, [](const fs::path&, const struct stat& st) { return S_ISDIR(st.st_mode); });
    if (!project) return std::string("opus");
    auto transcript =
        newest_entry(*project, [](const fs::path& p, const struct stat&) { return p.extension() == ".jsonl"; });
    if (!transcript) return std::string("opus");
    // The tail is read as the session store reads it: a last line of many megabytes (a tool
    // result) is streamed, not held.
    auto name = sessions::last_model_in_tail(*transcript, 50);
    if (!name) return std::move(name).take_error();
    if (!*name) return std::string("opus");
    // Lowercased for matching only; a name of no known family is returned in its own spelling. The
    // first match wins, so a name holding both "opus" and "sonnet" gives "opus".
    std::string lower = utf::to_lower(**name);
    if (lower.find("opus") != std::string::npos) return std::string("opus");
    if (lower.find("sonnet") != std::string::npos) return std::string("sonnet");
    if (lower.find("haiku") != std::string::npos) return std::string("haiku");
    return std::move(**name);
}

Result<std::string> get_current_project_path() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            // Cuts the zero padding after the path, which would otherwise be part of the string.
            buf.resize(std::char_traits<char>::length(buf.data()));
            return utf::lossy_utf8(buf);
        }
        // ERANGE alone means the buffer was too small, so it doubles (4096, then 8192) and tries
        // again; other errors end the loop.
        if (errno != ERANGE) return err(os_error_text(errno));
        buf.resize(buf.size() * 2);
    }
}

DoctorResult run_doctor() { return DoctorResult{}; }

AutoStart remote_auto_start(const Config& c) {
    AutoStart a;
    if (!c.enableRemoteAccess) return a;
    // Checked before the narrowing cast below, which would turn 70000 into 4464.
    if (c.remoteAccessPort > 65535) {
        a.refusal = "remoteAccessPort " + std::to_string(c.remoteAccessPort) + " is not a port (0 to 65535)";
        return a;
    }
    a.start = true;
    // Port 0 leaves the port as AutoStart initialises it, though start is still set.
    if (c.remoteAccessPort != 0) a.port = static_cast<uint16_t>(c.remoteAccessPort);
    return a;
}

namespace {

using commands::CommandCtx;
namespace arg = commands::arg;

// The settings that become a program's arguments: the distribution wsl.exe is told to start and
// the editor's command line. One holding NUL is refused, since the system would cut it there.
bool refuse_nul_settings(CommandCtx& c, std::string_view key, const std::string& wsl_distro,
                         const std::string* editor_command) {
    // The distribution is checked first, and its refusal skips the editor check. A null
    // editor_command means the record has none to check.
    if (!c.refuse_nul(key, wsl_distro, "a WSL distribution name without NUL bytes")) return false;
    return editor_command == nullptr || c.refuse_nul(key, *editor_command, "a command line without NUL bytes");
}

// The record is returned whatever the check says, so a refusal has to travel through c.
std::any config_value(CommandCtx& c, std::string_view key) {
    auto cfg = c.arg<Config>(key);
    refuse_nul_settings(c, key, cfg.wslDistro, &cfg.externalEditorCommand);
    return cfg;
}

std::any shell_config_value(CommandCtx& c, std::string_view key) {
    auto cfg = c.arg<ShellConfig>(key);
    refuse_nul_settings(c, key, cfg.wslDistro, nullptr);
    return cfg;
}

// Argument readers stand in the order of the bound function's parameters: for set_config the
// record, then the shell.
const commands::CommandEntry kCommands[] = {
    commands::bind<&get_config>("get_config", arg::opt_text("shell")).remote(),
    commands::bind<&set_config>("set_config",
                                arg::read_as<Config>({"config", &config_value, true, commands::Shape::Map}),
                                arg::opt_text("shell"))
        .remote(),
    commands::bind<&get_shell_config>("get_shell_config"),
    commands::bind<&set_shell_config>(
        "set_shell_config", arg::read_as<ShellConfig>({"config", &shell_config_value, true, commands::Shape::Map})),
    commands::bind<&get_model>("get_model").remote(),
    commands::bind<&get_current_project_path>("get_current_project_path").remote(),
    commands::bind<&run_doctor>("run_doctor"),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::settings::config
