#include "commands/git/rules.hpp"

#include <filesystem>

#include "commands/git/fields.hpp"

// What git prints and what a repository writes for git to follow, read as text alone: no file is
// opened here, so a fuzz target can hold each reading to its bytes.
namespace marnel::git {

std::optional<std::string> refused_access(std::string_view err) {
    constexpr std::string_view kDenied = "Permission denied";
    constexpr size_t kLongest = 1000;
    size_t at = err.find(kDenied);
    if (at == std::string_view::npos) return std::nullopt;
    size_t start = err.rfind('\n', at);
    start = start == std::string_view::npos ? 0 : start + 1;
    size_t end = err.find('\n', at);
    std::string_view line = err.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.size() > kLongest) line = line.substr(0, kLongest);
    return std::string(line);
}

std::optional<std::string> linked_git_dir(std::string_view text, const std::string& folder, bool bare_path) {
    std::string_view t = text;
    if (!bare_path) {
        if (!t.starts_with("gitdir:")) return std::nullopt;
        t.remove_prefix(7);
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    }
    size_t nl = t.find('\n');
    t = t.substr(0, nl);
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    if (t.empty() || t.find('\0') != std::string_view::npos) return std::nullopt;
    if (t.front() == '/') return std::string(t);
    return (std::filesystem::path(folder) / std::string(t)).string();
}

std::vector<std::string> alternate_folders(std::string_view text, const std::string& objects) {
    std::vector<std::string> out;
    for (std::string_view line : split_fields(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#' || line.front() == '"' || line.find('\0') != std::string_view::npos)
            continue;
        if (line.front() == '/') out.emplace_back(line);
        else out.push_back((std::filesystem::path(objects) / std::string(line)).string());
        if (out.size() >= 64) break;
    }
    return out;
}

}  // namespace marnel::git
