#include "commands/git_diff_parser.hpp"

#include "commands/git_runner.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string without_b(std::string_view s) { return std::string(starts_with(s, "b/") ? s.substr(2) : s); }

// A C-style quoted text starting at s[pos] == '"': its decoded bytes into `out`; the offset just
// after the closing quote, or npos when it does not close.
size_t read_quoted(std::string_view s, size_t pos, std::string& out) {
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') return i + 1;
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        char e = s[++i];
        switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'v': out += '\v'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            default:
                if (e >= '0' && e <= '3' && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
                    s[i + 2] <= '7') {
                    out += static_cast<char>(((e - '0') << 6) | ((s[i + 1] - '0') << 3) | (s[i + 2] - '0'));
                    i += 2;
                } else {
                    out += e;  // \" and \\ and anything unknown stand for themselves
                }
        }
    }
    return std::string_view::npos;
}

std::string valid_text(std::string bytes) {
    return utf::is_valid_utf8(bytes) ? std::move(bytes) : utf::lossy_utf8(bytes);
}

// The new path of a header whose paths git quoted (they hold quotes, backslashes, control or
// non-ASCII characters).
std::string quoted_header_path(std::string_view rest) {
    std::string path;
    if (rest.front() == '"') {
        size_t end = read_quoted(rest, 0, path);
        if (end == std::string_view::npos || end + 1 > rest.size()) return valid_text(path);
        std::string_view second = rest.substr(end + 1);
        if (!second.empty() && second.front() == '"' && read_quoted(second, 0, path) == second.size())
            return without_b(valid_text(path));
        return without_b(second);
    }
    // A plain old path (possibly with spaces) and a quoted new one: the quoted text that runs to
    // the end of the line.
    for (size_t at = rest.find(" \""); at != std::string_view::npos; at = rest.find(" \"", at + 1))
        if (read_quoted(rest, at + 1, path) == rest.size()) return without_b(valid_text(path));
    return without_b(rest);
}

}  // namespace

std::string unquote_git_path(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
    std::string out;
    if (read_quoted(s, 0, out) != s.size()) return std::string(s);
    return valid_text(std::move(out));
}

std::string header_path(std::string_view line, bool& certain) {
    certain = true;
    auto pieces = split_fields(line, ' ');
    if (pieces.size() < 4) return "unknown";
    std::string_view rest = line.substr(11);
    bool quoted = rest.find('"') != std::string_view::npos;
    if (pieces.size() == 4 && !quoted) return without_b(pieces[3]);
    if (quoted) return quoted_header_path(rest);
    // Spaces in the paths. Unless the file was renamed both halves are the same path, so the
    // line splits in the middle.
    size_t half = (rest.size() - 1) / 2;
    if (rest.size() % 2 == 1 && rest[half] == ' ') {
        std::string_view a = rest.substr(0, half), b = rest.substr(half + 1);
        if (starts_with(a, "a/") && starts_with(b, "b/") && a.substr(2) == b.substr(2)) return std::string(b.substr(2));
        if (a == b) return std::string(b);
    }
    certain = false;
    size_t b = rest.rfind(" b/");
    if (b != std::string_view::npos) return std::string(rest.substr(b + 3));
    return without_b(pieces[3]);
}

std::pair<uint32_t, uint32_t> parse_hunk_range(std::string_view range) {
    auto pieces = split_fields(range, ',');
    uint32_t start = parse_u32(pieces[0]).value_or(1);
    uint32_t count = pieces.size() > 1 ? parse_u32(pieces[1]).value_or(1) : 1;
    return {start, count};
}

ParsedDiff parse_git_diff(std::string_view text) {
    ParsedDiff out;
    std::optional<DiffFile> file;
    std::optional<DiffHunk> hunk;
    bool path_certain = true;
    uint32_t old_no = 0, new_no = 0;

    auto close_hunk = [&] {
        if (file && hunk) file->hunks.push_back(std::move(*hunk));
        hunk.reset();
    };
    auto finish_file = [&] {
        if (!file) return;
        close_hunk();
        out.files.push_back(std::move(*file));
        file.reset();
    };

    for (std::string_view line : split_lines(text)) {
        if (starts_with(line, "diff --git ")) {
            finish_file();
            hunk.reset();
            file.emplace();
            file->path = header_path(line, path_certain);
        } else if (starts_with(line, "rename from ")) {
            if (file) {
                file->oldPath = unquote_git_path(line.substr(12));
                file->status = "R";
            }
        } else if (starts_with(line, "rename to ")) {
            // Only a renamed path with spaces leaves the header unclear; this line names it whole.
            if (file && !path_certain && !hunk) file->path = unquote_git_path(line.substr(10));
        } else if (starts_with(line, "new file mode")) {
            if (file) file->status = "A";
        } else if (starts_with(line, "deleted file mode")) {
            if (file) file->status = "D";
        } else if (starts_with(line, "Binary files")) {
            if (file) file->binary = true;
        } else if (starts_with(line, "@@ ")) {
            close_hunk();
            std::string_view range = line.substr(3);
            size_t close = range.find(" @@");
            if (close != std::string_view::npos) range = range.substr(0, close);
            auto words = utf::split_words(range);
            if (words.size() < 2 || !starts_with(words[0], "-") || !starts_with(words[1], "+")) continue;
            auto [os, ol] = parse_hunk_range(words[0].substr(1));
            auto [ns, nl] = parse_hunk_range(words[1].substr(1));
            hunk.emplace();
            hunk->oldStart = os;
            hunk->oldLines = ol;
            hunk->newStart = ns;
            hunk->newLines = nl;
            old_no = os;
            new_no = ns;
        } else if (hunk) {
            char marker = line.empty() ? ' ' : line[0];
            std::string content(line.empty() ? line : line.substr(1));
            if (marker == ' ') {
                hunk->lines.push_back({"context", std::move(content), old_no++, new_no++});
            } else if (marker == '-') {
                hunk->lines.push_back({"delete", std::move(content), old_no++, std::nullopt});
                if (file) ++file->deletedLines;
                ++out.totalDeletions;
            } else if (marker == '+') {
                hunk->lines.push_back({"add", std::move(content), std::nullopt, new_no++});
                if (file) ++file->addedLines;
                ++out.totalAdditions;
            }
        }
    }
    finish_file();
    return out;
}

}  // namespace marnel::git
