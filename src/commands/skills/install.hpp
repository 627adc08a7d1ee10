// Installing a catalogue skill by running the `skills` installer through npx: the argument list,
// the plain-input check that every source and skill name must pass before anything starts, the
// Windows forms (the seven npx locations, batch-safe quoting for cmd.exe) and the run itself.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::skills {

// Where catalogue sources that are repository paths live.
inline constexpr std::string_view kCodeHostBase = "https://github.com/";

// `source` unchanged when it begins with "https://" (exactly), else the code host's address
// followed by it.
std::string repository_address(std::string_view source);
// The part of `skillId` after its last "/".
std::string skill_name_of(std::string_view skill_id);
// skills add {address} --skill {name} -a claude-code -y, then -g for scope "global".
std::vector<std::string> installer_args(std::string_view address, std::string_view name, std::string_view scope);

// Inputs that may reach the installer's command line: a source that is an owner/repo path of
// plain name characters or an https address of plain URL characters, and a skill name of plain
// name characters that does not begin with "-". The error says which one was refused.
Status check_installer_inputs(std::string_view source, std::string_view name);

// --- Windows forms -------------------------------------------------------------------------

struct WindowsEnv {
    std::optional<std::string> userprofile, appdata, program_files;  // unset or not Unicode: none
};
// The seven known npx locations, in the order they are tried.
std::vector<std::string> windows_npx_candidates(const WindowsEnv& env);

// One argument for a command line that cmd.exe reads and that then reaches a batch script's
// %*: always in double quotes, `"` doubled, backslashes before a quote doubled, `%` written so
// that it expands to itself. A NUL, carriage return or line feed cannot be passed: an error.
Result<std::string> batch_quote(std::string_view arg);
// One argument as the C runtime of an .exe splits its command line.
std::string msvcrt_quote(std::string_view arg);

struct WindowsLaunch {
    std::string program;       // what CreateProcess starts
    std::string command_line;  // the whole command line it is given (CREATE_NO_WINDOW)
};
// The installer's start: the first candidate that exists (an .exe directly, a .cmd through
// cmd.exe), or with none `cmd.exe /C npx ...` relying on the search path.
Result<WindowsLaunch> windows_npx_launch(const std::vector<std::string>& candidates,
                                         const std::function<bool(const std::string&)>& exists,
                                         const std::vector<std::string>& args);

// --- the host form --------------------------------------------------------------------------

// How npx starts the installer here. npm looks for a package among the programs, packages and
// settings of the folder it starts in and of every folder above it, and puts their programs
// first on the installer's PATH: started in a project, npx runs the project's own `skills` (or
// the `node` that runs it) instead of the registry's. So npx starts in "/", takes the installer
// from the registry with --package, and runs it through a fixed sh script that changes into
// `folder` first; the installer's arguments travel in the environment.
struct NpxRun {
    std::vector<std::string> args;  // npx's arguments
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;
};
NpxRun host_npx_run(const std::vector<std::string>& installer, const std::string& folder);

// --- the command ---------------------------------------------------------------------------

// Runs the installer (npx from PATH on this machine, see host_npx_run), in `projectPath` for
// scope "project", else in the app's own working directory.
// Null on exit code 0; "Installation failed: {stderr}\n{stdout}" otherwise; "Failed to execute
// npx: {e}" when it cannot start or its inputs are refused.
Status install_skill_from_quorvel(const std::string& source, const std::string& skill_id, const std::string& scope,
                                  const std::optional<std::string>& project_path);

}  // namespace marnel::skills
