/*
 * Works out where the agent's `.claude` folder lies. In WSL mode the configured distribution, or
 * else one picked from the `wsl.exe` listing, is asked for its $HOME, and the answer is mapped
 * onto the share. Any failure along that way gives no value, and the user's own home is used; only
 * a missing user home is reported as an error.
 */
#include "commands/home/claude_home.hpp"

#include <sys/stat.h>

#include "commands/home/shell_lookup.hpp"
#include "platform/wsl.hpp"
#include "support/home_folders.hpp"
#include "support/utf.hpp"

namespace marnel::home {

namespace fs = std::filesystem;

std::vector<std::string> parse_wsl_list(std::string_view bytes) {
    std::string text;
    if (bytes.size() < 2 || !utf::decode_utf16le(bytes, text)) text = utf::lossy_utf8(bytes);
    std::vector<std::string> names;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        // On the last line `nl` is npos, and substr then takes all that remains.
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        line = utf::trim_white_space(line);
        while (line.rfind("\xEF\xBB\xBF", 0) == 0) line.remove_prefix(3);
        while (!line.empty() && line.front() == '\0') line.remove_prefix(1);
        while (!line.empty() && line.back() == '\0') line.remove_suffix(1);
        if (!line.empty()) names.emplace_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return names;
}

// The name is searched anywhere and in any case, so "docker-desktop" is passed over; with no other
// name there is no value.
std::optional<std::string> pick_wsl_distro(const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (utf::to_lower(n).find("docker") == std::string::npos) return n;
    return std::nullopt;
}

namespace {

std::optional<fs::path> wsl_claude_home() {
    std::optional<std::string> distro = home::load_wsl_distro();
    if (!distro) {
        auto r = platform::run_wsl({"-l", "-q"});
        if (!r || !r->success()) return std::nullopt;
        distro = pick_wsl_distro(parse_wsl_list(r->out));
        if (!distro) return std::nullopt;
    }
    // `-e` starts sh without the distribution's default shell, so `$HOME` is expanded by this sh.
    auto r = platform::run_wsl({"-d", *distro, "-e", "sh", "-c", "echo $HOME"});
    if (!r || !r->success()) return std::nullopt;
    std::string home(utf::trim_white_space(utf::lossy_utf8(r->out)));
    // A home such as "/mnt/c/Users/dev" is a Windows folder seen from inside, not one in the
    // distribution's own file system, so it is refused.
    if (home.empty() || home.rfind("/c/", 0) == 0 || home.rfind("/mnt/", 0) == 0) return std::nullopt;
    // The share root, the distribution's name, the home path (which begins with "/"), .claude.
    // Taken only when something is there (a file would do): until the agent inside has made its
    // .claude, the profile's is the agent's home.
    fs::path p = fs::path(platform::seams().wsl_share_root.string() + "/" + *distro + home) / ".claude";
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return p;
}

}  // namespace

Result<fs::path> resolve_claude_home() {
    if (home::is_wsl_default_shell())
        if (auto p = wsl_claude_home()) return *p;
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    return *home / ".claude";
}

}  // namespace marnel::home
