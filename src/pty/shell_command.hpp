// What a terminal runs: the shell table (program and arguments per shell kind, in the Windows
// form), the Claude command line, and the quoting of its words for the shell that reads it.
// All pure: the facts about the machine come in as arguments.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marnel::pty {

// The command-language that reads the Claude command line.
enum class ShellSyntax { PowerShell, Cmd, Posix };

// "git-bash" and "wsl" read POSIX sh, "cmd" reads cmd, anything else (or nothing) PowerShell.
ShellSyntax syntax_for_kind(const std::optional<std::string>& kind);

struct ShellLaunch {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const ShellLaunch&) const = default;
};

// Facts of the Windows machine that the table depends on.
struct WindowsShellFacts {
    std::function<bool(const std::string&)> exists;  // the path reports metadata
    std::optional<std::string> comspec;              // COMSPEC when set and valid Unicode
    std::optional<std::string> wsl_distro;           // the configured distribution, if any
};

// The program and its arguments for a shell kind; `command` is the Claude command line already
// quoted for that shell, or nothing for a plain interactive shell.
ShellLaunch windows_shell_launch(const std::optional<std::string>& kind, const std::optional<std::string>& command,
                                 const WindowsShellFacts& facts);

// The Windows form of ending a terminal's process tree: taskkill /F /T /PID {pid}. On this
// machine platform::kill_process_tree does the same.
ShellLaunch windows_tree_kill(uint32_t pid);

// One word as the shell reads it: plain words come back byte-identical, others quoted so that
// the shell passes them on as one argument and never acts on their content.
std::string quote_word(std::string_view word, ShellSyntax syntax);

// A session id that may stand unquoted on any shell's command line and in a file name, and
// never reads as an option: ASCII letters, digits, "-", "_" and ".", not beginning with "-" or ".".
bool is_command_line_session_id(std::string_view id);

// True when the argument list asks for a plain shell ("--shell-only" among its entries).
bool is_shell_only(const std::optional<std::vector<std::string>>& args);

struct ClaudeLine {
    std::optional<std::string> session_id;         // as the caller gave it
    bool transcript_found = false;                 // "{session_id}.jsonl" exists in the project folder
    std::optional<std::vector<std::string>> args;  // the caller's extra arguments
    bool has_sessions = false;                     // the project folder holds a transcript
};

// "claude --resume {id}", "claude {args}", "claude -c" or "claude", quoted for `syntax`.
std::string claude_command_line(const ClaudeLine& in, ShellSyntax syntax);

}  // namespace marnel::pty
