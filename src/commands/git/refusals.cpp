#include "commands/git/rules.hpp"

#include <algorithm>

#include "commands/git/diff_parser.hpp"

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

std::optional<std::string> linked_git_dir(std::string_view text, const std::string& folder, PointerFile kind) {
    std::string_view t = text;
    if (kind == PointerFile::gitdir) {
        while (!t.empty() && (t.back() == ' ' || (t.back() >= '\t' && t.back() <= '\r'))) t.remove_suffix(1);
    } else {
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    }
    if (kind == PointerFile::dot_git) {
        if (!t.starts_with("gitdir: ")) return std::nullopt;
        t.remove_prefix(8);
    }
    t = t.substr(0, t.find('\0'));
    if (t.empty()) {
        // git takes an empty commondir as the folder itself ("<folder>/").
        if (kind == PointerFile::commondir && !text.empty()) return folder;
        return std::nullopt;
    }
    if (t.front() == '/') return std::string(t);
    return folder + "/" + std::string(t);
}

std::vector<std::string> alternate_folders(std::string_view text, const std::string& objects) {
    std::vector<std::string> out;
    text = text.substr(0, text.find('\0'));
    size_t at = 0;
    while (at < text.size()) {
        std::string_view rest = text.substr(at);
        std::string entry;
        size_t end;
        if (rest.front() == '#') {
            end = std::min(rest.find('\n'), rest.size());
        } else {
            end = rest.front() == '"' ? read_c_quoted(rest, 0, entry, true) : std::string_view::npos;
            if (end == std::string_view::npos) {  // git takes a line it cannot unquote as it stands
                end = std::min(rest.find('\n'), rest.size());
                entry = std::string(rest.substr(0, end));
            }
        }
        at += end < rest.size() ? end + 1 : end;
        // An escaped NUL ends the path git opens.
        entry.resize(std::min(entry.find('\0'), entry.size()));
        if (entry.empty()) continue;
        out.push_back(entry.front() == '/' ? std::move(entry) : objects + "/" + entry);
    }
    return out;
}

}  // namespace marnel::git
