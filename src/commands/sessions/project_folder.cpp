/*
 * Maps a terminal's working directory to a project folder under the agent's home. The directory
 * yields a guessed folder name, in WSL or native form, and a normalised path; both go to the
 * store's search.
 */
#include "commands/sessions/project_folder.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "commands/home/claude_home.hpp"
#include "commands/home/shell_lookup.hpp"
#include "commands/sessions/store.hpp"
#include "support/home_folders.hpp"
#include "support/project_path.hpp"
#include "support/utf.hpp"

namespace marnel::sessions {

namespace fs = std::filesystem;

std::string normalize_shell_path(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    while (!s.empty() && s.back() == '/') s.pop_back();
    // Slashes are settled by now, so "~\x" expands too, while a bare "~/" has already shrunk to
    // "~" and stays. Without a UTF-8 home the tilde is kept.
    if (s.size() >= 2 && s.compare(0, 2, "~/") == 0) {
        auto home = user_home_dir();
        if (home && utf::is_valid_utf8(home->string())) s = home->string() + s.substr(1);
    }
    return s;
}

std::string wsl_folder_name(std::string_view path) {
    std::string s;
    if (path.size() >= 2 && path[1] == ':') {
        char d = path[0];
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        s = "/mnt/";
        s.push_back(d);
        s.append(path.substr(2));
    } else {
        s = std::string(path);
    }
    // "C:\my_app" is "/mnt/c\my_app" here and ends as "-mnt-c-my-app".
    for (char& c : s)
        if (c == '\\' || c == '/' || c == '_') c = '-';
    return s;
}

std::optional<fs::path> find_project_folder(const fs::path& projects_dir, std::string_view cwd,
                                            std::string_view wanted) {
    // `wanted` goes on unnormalised; the normaliser itself is passed along too.
    return sessions::find_project_folder(projects_dir, wanted, normalize_shell_path(cwd), normalize_shell_path);
}

std::optional<fs::path> find_project_folder_for(const std::optional<std::string>& cwd) {
    auto home = home::resolve_claude_home();
    if (!home) return std::nullopt;
    fs::path projects = *home / "projects";
    struct stat st {};
    if (::stat(projects.c_str(), &st) != 0) return std::nullopt;
    if (!cwd) return std::nullopt;
    std::string wanted = home::is_wsl_default_shell() ? wsl_folder_name(*cwd) : encode_project_dir_name(*cwd);
    return find_project_folder(projects, *cwd, wanted);
}

// Hands over function pointers only, so home and settings are consulted when a lookup is called.
pty::AgentLookup agent_lookup() { return pty::AgentLookup{&find_project_folder_for, &home::load_wsl_distro}; }

}  // namespace marnel::sessions
