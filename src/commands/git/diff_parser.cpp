#include "commands/git/diff_parser.hpp"

#include <algorithm>
#include <utility>

#include "commands/git/fields.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string without_b(std::string_view s) { return std::string(starts_with(s, "b/") ? s.substr(2) : s); }

}  // namespace

size_t read_c_quoted(std::string_view s, size_t pos, std::string& out, bool strict) {
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') return i + 1;
        if (strict && c == '\0') return std::string_view::npos;
        if (c != '\\' || i + 1 >= s.size()) {
            if (strict && c == '\\') return std::string_view::npos;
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
            case '\\':
            case '"': out += e; break;
            default:
                if (e >= '0' && e <= '3' && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
                    s[i + 2] <= '7') {
                    out += static_cast<char>(((e - '0') << 6) | ((s[i + 1] - '0') << 3) | (s[i + 2] - '0'));
                    i += 2;
                } else if (strict) {
                    return std::string_view::npos;
                } else {
                    out += e;  // anything unknown stands for itself
                }
        }
    }
    return std::string_view::npos;
}

namespace {

std::string valid_text(std::string bytes) {
    return utf::is_valid_utf8(bytes) ? std::move(bytes) : utf::lossy_utf8(bytes);
}

// The new path of a header whose paths git quoted (they hold quotes, backslashes, control or
// non-ASCII characters).
std::string quoted_header_path(std::string_view rest) {
    std::string path;
    if (rest.front() == '"') {
        size_t end = read_c_quoted(rest, 0, path);
        if (end == std::string_view::npos || end + 1 > rest.size()) return valid_text(path);
        // The space between the two paths; anything else there is kept, so a character after the
        // quote is never cut in two.
        std::string_view second = rest.substr(end);
        if (second.front() == ' ') second.remove_prefix(1);
        if (!second.empty() && second.front() == '"' && read_c_quoted(second, 0, path) == second.size())
            return without_b(valid_text(path));
        return without_b(second);
    }
    // A plain old path (possibly with spaces) and a quoted new one: the quoted text that runs to
    // the end of the line.
    for (size_t at = rest.find(" \""); at != std::string_view::npos; at = rest.find(" \"", at + 1))
        if (read_c_quoted(rest, at + 1, path) == rest.size()) return without_b(valid_text(path));
    return without_b(rest);
}

}  // namespace

std::string unquote_git_bytes(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
    std::string out;
    if (read_c_quoted(s, 0, out) != s.size()) return std::string(s);
    return out;
}

std::string unquote_git_path(std::string_view s) { return valid_text(unquote_git_bytes(s)); }

std::string header_path(std::string_view line, bool& certain) {
    certain = true;
    // Four fields tell the plain form; the rest of a longer line is never split.
    auto pieces = split_fields(line, ' ', 5);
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

void DiffScanner::feed(std::string_view bytes) {
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) {
            partial_.append(bytes.substr(start));
            return;
        }
        std::string_view piece = bytes.substr(start, nl - start);
        start = nl + 1;
        if (partial_.empty()) {
            complete_line(piece);
        } else {
            partial_.append(piece);
            complete_line(partial_);
            partial_.clear();
        }
    }
}

DiffScanner::Totals DiffScanner::finish() {
    // The last line has no line feed, so it keeps a carriage return it ends with.
    if (!partial_.empty()) take_line(partial_);
    partial_.clear();
    finish_file();
    in_hunk_ = false;
    return std::exchange(totals_, Totals{});
}

void DiffScanner::complete_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take_line(line);
}

void DiffScanner::close_hunk() {
    if (in_file_ && in_hunk_) sink_.hunk_end();
    in_hunk_ = false;
}

void DiffScanner::finish_file() {
    if (!in_file_) return;
    close_hunk();
    sink_.file_end(added_, deleted_);
    in_file_ = false;
}

void DiffScanner::take_line(std::string_view line) {
    // Bytes that are not UTF-8 become U+FFFD line by line, which is what decoding the whole
    // text first would give: no invalid sequence runs across a line feed.
    if (!utf::is_valid_utf8(line)) {
        decoded_ = utf::lossy_utf8(line);
        line = decoded_;
    }
    if (in_hunk_ && !line.empty()) {
        // Inside a hunk almost every line is a body line; only these two begin with "@" or "d".
        char c = line[0];
        if (c == ' ' || c == '-' || c == '+') {
            body_line(c, line.substr(1));
            return;
        }
    }
    if (starts_with(line, "diff --git ")) {
        finish_file();
        in_hunk_ = false;
        in_file_ = true;
        added_ = deleted_ = 0;
        sink_.file(header_path(line, path_certain_));
    } else if (starts_with(line, "rename from ")) {
        if (in_file_) sink_.renamed_from(unquote_git_path(line.substr(12)));
    } else if (starts_with(line, "rename to ")) {
        // Only a renamed path with spaces leaves the header unclear; this line names it whole.
        if (in_file_ && !path_certain_ && !in_hunk_) sink_.renamed_to(unquote_git_path(line.substr(10)));
    } else if (starts_with(line, "new file mode")) {
        if (in_file_) sink_.status("A");
    } else if (starts_with(line, "deleted file mode")) {
        if (in_file_) sink_.status("D");
    } else if (starts_with(line, "Binary files")) {
        if (in_file_) sink_.binary();
    } else if (starts_with(line, "@@ ")) {
        close_hunk();
        std::string_view range = line.substr(3);
        size_t close = range.find(" @@");
        if (close != std::string_view::npos) range = range.substr(0, close);
        auto words = utf::split_words(range);
        if (words.size() < 2 || !starts_with(words[0], "-") || !starts_with(words[1], "+")) return;
        auto [os, ol] = parse_hunk_range(words[0].substr(1));
        auto [ns, nl] = parse_hunk_range(words[1].substr(1));
        in_hunk_ = true;
        old_no_ = os;
        new_no_ = ns;
        if (in_file_) sink_.hunk(os, ol, ns, nl);
    } else if (in_hunk_ && line.empty()) {
        body_line(' ', line);
    }
}

void DiffScanner::body_line(char marker, std::string_view content) {
    // A hunk before any file header keeps no lines, but they count.
    if (marker == ' ') {
        if (in_file_) sink_.line("context", content, old_no_, new_no_);
        ++old_no_;
        ++new_no_;
    } else if (marker == '-') {
        if (in_file_) {
            sink_.line("delete", content, old_no_, std::nullopt);
            ++deleted_;
        }
        ++old_no_;
        ++totals_.deletions;
    } else {
        if (in_file_) {
            sink_.line("add", content, std::nullopt, new_no_);
            ++added_;
        }
        ++new_no_;
        ++totals_.additions;
    }
}

void DiffParser::Records::file(std::string path) {
    files.emplace_back();
    files.back().path = std::move(path);
}
void DiffParser::Records::renamed_from(std::string old_path) {
    DiffFile& f = files.back();
    f.oldPath = std::move(old_path);
    f.status.assign(1, 'R');
}
void DiffParser::Records::renamed_to(std::string path) { files.back().path = std::move(path); }
void DiffParser::Records::status(std::string_view status) { files.back().status = std::string(status); }
void DiffParser::Records::binary() { files.back().binary = true; }

void DiffParser::Records::hunk(uint32_t old_start, uint32_t old_lines, uint32_t new_start, uint32_t new_lines) {
    DiffHunk& h = files.back().hunks.emplace_back();
    h.oldStart = old_start;
    h.oldLines = old_lines;
    h.newStart = new_start;
    h.newLines = new_lines;
    // Every line of a hunk counts towards its old lines, its new lines or both, so the two
    // counts bound its lines: the list is allocated once instead of growing line by line.
    h.lines.reserve(std::min<uint64_t>(uint64_t{old_lines} + new_lines, kMaxReservedLines));
}

void DiffParser::Records::line(std::string_view type, std::string_view content, std::optional<uint32_t> old_no,
                               std::optional<uint32_t> new_no) {
    files.back().hunks.back().lines.push_back(DiffLine{std::string(type), std::string(content), old_no, new_no});
}

void DiffParser::Records::hunk_end() {
    // What the header announced was reserved; only a header that claimed far more lines than
    // followed leaves much unused.
    auto& lines = files.back().hunks.back().lines;
    if (lines.capacity() > 2 * lines.size() + 64) lines.shrink_to_fit();
}

void DiffParser::Records::file_end(uint32_t added, uint32_t deleted) {
    files.back().addedLines = added;
    files.back().deletedLines = deleted;
}

ParsedDiff DiffParser::finish() {
    auto totals = scanner_.finish();
    ParsedDiff done{std::move(records_.files), totals.additions, totals.deletions};
    records_.files.clear();
    return done;
}

ParsedDiff parse_git_diff(std::string_view text) {
    DiffParser p;
    p.feed(text);
    return p.finish();
}

}  // namespace marnel::git
