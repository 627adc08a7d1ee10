#include "commands/git_diff_parser.hpp"

#include <algorithm>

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

void DiffParser::feed(std::string_view bytes) {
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

ParsedDiff DiffParser::finish() {
    // The last line has no line feed, so it keeps a carriage return it ends with.
    if (!partial_.empty()) take_line(partial_);
    partial_.clear();
    finish_file();
    hunk_.reset();
    ParsedDiff done = std::move(out_);
    out_ = ParsedDiff();
    return done;
}

void DiffParser::complete_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take_line(line);
}

void DiffParser::close_hunk() {
    if (file_ && hunk_) {
        // What the header announced was reserved; only a header that claimed far more lines
        // than followed leaves much unused.
        auto& lines = hunk_->lines;
        if (lines.capacity() > 2 * lines.size() + 64) lines.shrink_to_fit();
        file_->hunks.push_back(std::move(*hunk_));
    }
    hunk_.reset();
}

void DiffParser::finish_file() {
    if (!file_) return;
    close_hunk();
    out_.files.push_back(std::move(*file_));
    file_.reset();
}

void DiffParser::take_line(std::string_view line) {
    // Bytes that are not UTF-8 become U+FFFD line by line, which is what decoding the whole
    // text first would give: no invalid sequence runs across a line feed.
    if (!utf::is_valid_utf8(line)) {
        decoded_ = utf::lossy_utf8(line);
        line = decoded_;
    }
    if (hunk_ && !line.empty()) {
        // Inside a hunk almost every line is a body line; only these two begin with "@" or "d".
        char c = line[0];
        if (c == ' ' || c == '-' || c == '+') {
            body_line(c, line.substr(1));
            return;
        }
    }
    if (starts_with(line, "diff --git ")) {
        finish_file();
        hunk_.reset();
        file_.emplace();
        file_->path = header_path(line, path_certain_);
    } else if (starts_with(line, "rename from ")) {
        if (file_) {
            file_->oldPath = unquote_git_path(line.substr(12));
            file_->status = "R";
        }
    } else if (starts_with(line, "rename to ")) {
        // Only a renamed path with spaces leaves the header unclear; this line names it whole.
        if (file_ && !path_certain_ && !hunk_) file_->path = unquote_git_path(line.substr(10));
    } else if (starts_with(line, "new file mode")) {
        if (file_) file_->status = "A";
    } else if (starts_with(line, "deleted file mode")) {
        if (file_) file_->status = "D";
    } else if (starts_with(line, "Binary files")) {
        if (file_) file_->binary = true;
    } else if (starts_with(line, "@@ ")) {
        close_hunk();
        std::string_view range = line.substr(3);
        size_t close = range.find(" @@");
        if (close != std::string_view::npos) range = range.substr(0, close);
        auto words = utf::split_words(range);
        if (words.size() < 2 || !starts_with(words[0], "-") || !starts_with(words[1], "+")) return;
        auto [os, ol] = parse_hunk_range(words[0].substr(1));
        auto [ns, nl] = parse_hunk_range(words[1].substr(1));
        hunk_.emplace();
        hunk_->oldStart = os;
        hunk_->oldLines = ol;
        hunk_->newStart = ns;
        hunk_->newLines = nl;
        // Every line of a hunk counts towards its old lines, its new lines or both, so the two
        // counts bound its lines: the list is allocated once instead of growing line by line.
        hunk_->lines.reserve(std::min<uint64_t>(uint64_t{ol} + nl, kMaxReservedLines));
        old_no_ = os;
        new_no_ = ns;
    } else if (hunk_ && line.empty()) {
        body_line(' ', line);
    }
}

void DiffParser::body_line(char marker, std::string_view content) {
    auto& lines = hunk_->lines;
    if (marker == ' ') {
        lines.emplace_back("context", std::string(content), old_no_++, new_no_++);
    } else if (marker == '-') {
        lines.emplace_back("delete", std::string(content), old_no_++, std::nullopt);
        if (file_) ++file_->deletedLines;
        ++out_.totalDeletions;
    } else {
        lines.emplace_back("add", std::string(content), std::nullopt, new_no_++);
        if (file_) ++file_->addedLines;
        ++out_.totalAdditions;
    }
}

ParsedDiff parse_git_diff(std::string_view text) {
    DiffParser p;
    p.feed(text);
    return p.finish();
}

}  // namespace marnel::git
