#include "commands/git/rules.hpp"

#include <filesystem>

#include "commands/git/diff_parser.hpp"
#include "commands/git/fields.hpp"

// What git prints and what a repository writes for git to follow, read as text alone: no file is
// opened here, so a fuzz target can hold each reading to its bytes.
namespace marnel::git {

namespace {

// The path a refusal line names: the last quoted text before the words, as git quotes a path in
// its warnings and errors ('path' or "path"); none when the line quotes none.
std::optional<std::string> quoted_path(std::string_view line, size_t denied_at) {
    std::string_view before = line.substr(0, denied_at);
    while (!before.empty() && (before.back() == ' ' || before.back() == ':')) before.remove_suffix(1);
    if (before.empty() || (before.back() != '\'' && before.back() != '"')) return std::nullopt;
    const char quote = before.back();
    before.remove_suffix(1);
    size_t open = before.rfind(quote);
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view path = before.substr(open + 1);
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(path);
}

}  // namespace

std::optional<std::string> refused_access(std::string_view err, const std::vector<std::string>& folders,
                                          bool (*readable)(const std::string& path)) {
    constexpr std::string_view kDenied = "Permission denied";
    constexpr size_t kLongest = 1000;
    for (size_t from = 0;;) {
        size_t at = err.find(kDenied, from);
        if (at == std::string_view::npos) return std::nullopt;
        size_t start = err.rfind('\n', at);
        start = start == std::string_view::npos ? 0 : start + 1;
        size_t end = err.find('\n', at);
        std::string_view line = err.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        from = end == std::string_view::npos ? err.size() : end;
        // A refusal that the app meets as well comes from the file's own rights, as it would in a
        // terminal; one the app is not refused comes from the kernel's rules. A line that names no
        // path cannot be told apart, and counts as the kernel's.
        bool confined = true;
        if (auto path = quoted_path(line, at - start); path && readable) {
            confined = false;
            if (path->front() == '/' || folders.empty()) {
                confined = path->front() != '/' || readable(*path);
            } else {
                for (const auto& f : folders) confined = confined || readable(f + "/" + *path);
            }
        }
        if (!confined) continue;
        if (line.size() > kLongest) line = line.substr(0, kLongest);
        return std::string(line);
    }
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
        if (line.empty() || line.front() == '#') continue;
        // git writes a path it must quote in C's quoting; what it names is judged all the same.
        std::string path = unquote_git_bytes(line);
        // A path holding NUL names nothing git can open; what comes before it is what it opens.
        if (size_t nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
        if (path.empty()) continue;
        if (path.front() == '/') out.push_back(std::move(path));
        else out.push_back((std::filesystem::path(objects) / path).string());
        if (out.size() >= 64) break;
    }
    return out;
}

}  // namespace marnel::git
