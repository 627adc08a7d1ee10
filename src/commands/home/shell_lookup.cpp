/*
 * Answers questions about WSL mode from two JSON files in the `.marnel` folder, and about the
 * drive mount by asking the distribution itself. A missing home, an unreadable file, bad JSON, and
 * a key that is absent or not a string all become "no value" in the helpers, so the public
 * functions simply move on to the next file and finally to a default.
 */
#include "commands/home/shell_lookup.hpp"

#include <filesystem>

#include "platform/wsl.hpp"
#include "support/file_read.hpp"
#include "support/home_folders.hpp"
#include "support/utf.hpp"

namespace marnel::home {

namespace {

std::optional<json::Value> read_data_json(const char* name) {
    auto home = user_home_dir();
    if (!home) return std::nullopt;
    auto text = read_text_file(*home / ".marnel" / name, kSettingsFileLimit);
    if (!text) return std::nullopt;
    auto v = json::parse_value(*text);
    if (!v) return std::nullopt;
    return std::move(v).value();
}

// Accepts an absent document, so callers can pass a read result on unchecked; the text is returned
// as a copy.
std::optional<std::string> string_member(const std::optional<json::Value>& v, const char* key) {
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool data_file_exists(const char* name) {
    auto home = user_home_dir();
    if (!home) return false;
    std::error_code ec;
    return std::filesystem::exists(*home / ".marnel" / name, ec);
}

}  // namespace

std::optional<json::Value> read_shell_json() { return read_data_json("shell.json"); }
std::optional<json::Value> read_config_json() { return read_data_json("config.json"); }

// The files' values are kept in locals: a member pointer into a temporary would dangle.
bool is_wsl_default_shell() {
    auto shell = read_shell_json();
    // Any text here settles the matter: with "bash" in shell.json the answer is false, even if
    // config.json says "wsl".
    if (auto s = string_member(shell, "defaultShell")) return *s == "wsl";
    auto config = read_config_json();
    if (auto s = string_member(config, "defaultShell")) return *s == "wsl";
    return false;
}

bool mcp_install_uses_wsl() {
    if (data_file_exists("shell.json")) {
        auto shell = read_shell_json();
        if (auto s = string_member(shell, "defaultShell")) return *s == "wsl";
    }
    if (data_file_exists("config.json")) {
        auto config = read_config_json();
        if (auto s = string_member(config, "defaultShell")) return *s == "wsl";
    }
    return false;
}

std::optional<std::string> load_wsl_distro() {
    auto shell = read_shell_json();
    // Unlike `defaultShell`, an empty text counts as not set, so config.json still gets its turn.
    if (auto s = string_member(shell, "wslDistro"); s && !s->empty()) return *s;
    auto config = read_config_json();
    if (auto s = string_member(config, "wslDistro"); s && !s->empty()) return *s;
    return std::nullopt;
}

std::string wsl_has_host_mount(const std::string& distro) {
    // "host" is printed only when /mnt/host/c is a folder. The output alone decides, so a failing
    // test, which prints nothing, gives "/mnt" just as a failed start does.
    auto r = platform::run_wsl({"-d", distro, "--", "sh", "-c", "test -d /mnt/host/c && echo host"});
    if (!r) return "/mnt";
    return utf::lossy_utf8(r->out).find("host") != std::string::npos ? "/mnt/host" : "/mnt";
}

}  // namespace marnel::home
