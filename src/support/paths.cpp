/*
 * Gathers helpers for paths and small text formats: the user's folders, project paths and the
 * folder names made from them, percent coding, line splitting, the tail of a file, comments in
 * JSON, and timestamps. Most are pure functions of their arguments; the home folder, path
 * normalising and the tail reader also ask the system. Failures come back as an empty optional or
 * an error result, or the input is kept as it was. Text is handled as UTF-8 bytes, with the utf
 * helpers called where whole characters matter.
 */
#include "support/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/file_read.hpp"
#include "support/fd.hpp"
#include "support/utf.hpp"

namespace marnel {

std::optional<fs::path> user_home_dir() {
    const char* h = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the data folder would become the relative path
    // ".marnel".
    if (h == nullptr || *h == '\0') return std::nullopt;
    return fs::path(h);
}

Result<fs::path> marnel_data_dir() {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    return *home / ".marnel";
}

namespace {

// Tells whether Windows would take the name for a device, in either case and with an extension:
// "con.txt" gives the stem "con", compared as "CON". A dot in first place starts no extension, so
// ".aux" stays whole and is not reserved.
bool reserved_device_stem(std::string_view name) {
    // The stem: the name without its last extension, then trailing dots and spaces removed.
    std::string stem(name);
    auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot != 0) stem.resize(dot);
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
    std::string up;
    for (char c : stem) up.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    if (up == "AUX" || up == "NUL" || up == "PRN" || up == "CON") return true;
    if (up.size() == 4 && (up.rfind("COM", 0) == 0 || up.rfind("LPT", 0) == 0) && up[3] >= '1' && up[3] <= '9')
        return true;
    return false;
}

// Windows path limits count UTF-16 units: a character from U+10000 up takes a surrogate pair and
// counts as 2, any other as 1.
size_t utf16_units(std::string_view s) {
    size_t n = 0, i = 0;
    while (i < s.size()) n += utf::next_char(s, i) >= 0x10000 ? 2 : 1;
    return n;
}

}  // namespace

// Drops the `\\?\` prefix only when the plain path would mean the same, so `\\?\C:\work` becomes
// `C:\work`. The prefix turns off Windows' own path rewriting; a path that relies on this, or has
// no drive letter, comes back unchanged.
std::string strip_extended_prefix(std::string_view p) {
    if (p.rfind("\\\\?\\", 0) != 0) return std::string(p);
    std::string_view rest = p.substr(4);
    bool drive = rest.size() >= 3 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                 rest[1] == ':' && rest[2] == '\\';
    // The length is taken with the four characters of the prefix, so at most 256 units may remain
    // after it.
    if (!drive || utf16_units(p) > 260) return std::string(p);
    std::string_view comps = rest.substr(3);
    size_t start = 0;
    // The loop is skipped for a bare drive root such as `C:\`. It admits start == size so that a
    // trailing separator shows up as an empty last name, which is accepted, while an empty name in
    // the middle keeps the prefix.
    while (start <= comps.size() && !comps.empty()) {
        size_t end = comps.find('\\', start);
        if (end == std::string_view::npos) end = comps.size();
        std::string_view name = comps.substr(start, end - start);
        if (name.empty()) {
            if (end == comps.size()) break;  // a trailing separator
            return std::string(p);
        }
        // Under the prefix "." and ".." are literal names; without it they would be resolved, and
        // the path would lead elsewhere.
        if (name == "." || name == ".." || !utf::is_valid_utf8(name) || utf16_units(name) > 255)
            return std::string(p);
        for (unsigned char c : name)
            if (c < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr) return std::string(p);
        // Windows drops dots and spaces at the end of a plain name, so such a name is reachable
        // only with the prefix.
        if (name.back() == '.' || name.back() == ' ' || reserved_device_stem(name)) return std::string(p);
        if (end == comps.size()) break;
        start = end + 1;
    }
    return std::string(rest);
}

std::string normalize_project_path(std::string_view path) {
    std::string s(path);
    std::error_code ec;
    // Canonical form needs the path to exist. When this fails the text goes on as given, with only
    // its encoding, separators and trailing slashes put in order.
    fs::path canon = fs::canonical(fs::path(s), ec);
    if (!ec) s = strip_extended_prefix(canon.string());
    s = utf::lossy_utf8(s);
    for (char& c : s)
        if (c == '\\') c = '/';
    // A lone "/" is the root of this machine's file system, a real folder: keep it.
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string truncate_with_ellipsis(std::string_view text, size_t max) {
    // Only the first max + 1 characters are counted: a title is cut from a prompt that may be
    // hundreds of megabytes long.
    if (utf::char_offset(text, max) >= text.size()) return std::string(text);
    // The dots count towards max: with max 8, "hello world" keeps 5 characters and becomes
    // "hello...". Below 3 nothing of the text is kept.
    size_t keep = max >= 3 ? max - 3 : 0;
    return std::string(text.substr(0, utf::char_offset(text, keep))) + "...";
}

// Decodes %XX escapes; a cut-off or non-hex escape fails the whole text instead of being passed
// through.
std::optional<std::string> percent_decode(std::string_view s, std::string_view refused) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = utf::hex_digit(s[i + 1]), lo = utf::hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        // Only decoded characters are checked: with "/" refused, "a%2Fb" fails while a plain "a/b"
        // passes. This stops an escape from bringing in a separator the caller has already split
        // on.
        if (refused.find(c) != std::string_view::npos) return std::nullopt;
        out.push_back(c);
        // The loop's own step passes the third character of the escape.
        i += 2;
    }
    return out;
}

// Works byte by byte, so "é" becomes "%C3%A9". A "%" is encoded too unless also_kept names it,
// which keeps the result decodable. The bytes are unsigned because ch >> 4 is an index into kHex.
std::string percent_encode(std::string_view text, std::string_view also_kept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '.' || ch == '_' || ch == '~' || also_kept.find(static_cast<char>(ch)) != std::string_view::npos) {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(kHex[ch >> 4]);
            out.push_back(kHex[ch & 15]);
        }
    }
    return out;
}

std::string os_error_text(int errnum) {
    std::string m = std::strerror(errnum);
    return m + " (os error " + std::to_string(errnum) + ")";
}

// Returns views into the text, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, and a last line without a newline keeps its "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        out.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return out;
}

std::string error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

Result<std::vector<std::string>> read_last_lines(const fs::path& path, size_t n) {
    auto opened = open_regular_file(path);
    if (!opened) return std::move(opened).take_error();
    Fd f(*opened);
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return err(os_error_text(errno));
    std::vector<std::string> lines;
    const off_t size = st.st_size;
    // A small file is read whole and must be valid UTF-8; in a larger one invalid bytes are
    // replaced line by line instead of failing the call.
    if (size < 65536) {
        std::string all(static_cast<size_t>(size), '\0');
        for (size_t got = 0; got < all.size();) {
            ssize_t r = read_at(f.get(), all.data() + got, all.size() - got, got);
            if (r < 0) return err(os_error_text(errno));
            if (r == 0) {
                all.clear();  // it ended early
                break;
            }
            got += static_cast<size_t>(r);
        }
        if (!utf::is_valid_utf8(all)) return err("stream did not contain valid UTF-8");
        for (std::string_view l : split_lines(all)) lines.emplace_back(l);
    } else {
        // Read backwards. The answers are those of decoding and splitting all bytes read so far
        // after every block, but lines bounded by a "\n" on both sides are final once seen, and
        // the bytes before the earliest "\n" wait in `pending` (blocks, newest first) until a
        // "\n" closes them: every byte is copied a bounded number of times, so a long last line
        // costs linear time.
        std::vector<std::string> found;  // lines, last line first
        std::vector<std::string> pending;
        bool saw_nl = false;
        size_t pending_bytes = 0;
        off_t pos = size;
        std::string block;
        // Joins front with the waiting blocks and empties the store. The blocks lie newest first,
        // which is latest in the file first as reading goes backwards, so they are walked in
        // reverse to restore file order.
        auto take_pending = [&](std::string_view front) {
            std::string line;
            line.reserve(front.size() + pending_bytes);
            line.append(front);
            for (auto it = pending.rbegin(); it != pending.rend(); ++it) line += *it;
            pending.clear();
            pending_bytes = 0;
            return line;
        };
        // first_tail marks the bytes after the file's last newline. They keep a "\r", as in
        // split_lines, and give no line when empty. Decoding waits until the line is joined, so a
        // character cut by a block boundary comes out whole.
        auto push_line = [&](std::string line, bool first_tail) {
            if (!first_tail && !line.empty() && line.back() == '\r') line.pop_back();
            if (first_tail && line.empty()) return;  // no empty line after a final "\n"
            found.push_back(utf::lossy_utf8(line));
        };
        for (;;) {
            size_t count = found.size() + (saw_nl ? 1 : (pending_bytes == 0 ? 0 : 1));
            if (count >= n || pos == 0) break;
            off_t len = pos < 8192 ? pos : 8192;
            pos -= len;
            block.resize(static_cast<size_t>(len));
            if (Status r = read_exact_at(f.get(), block.data(), block.size(), static_cast<uint64_t>(pos)); !r)
                return std::move(r).take_error();
            size_t end_at = block.size();
            size_t nl;
            // Takes lines from the block's end. For "a\nb\nc" it first finds "c", joined to what
            // later blocks left waiting, then "b"; "a" has no newline before it yet and goes to
            // pending.
            while (end_at > 0 && (nl = block.rfind('\n', end_at - 1)) != std::string::npos) {
                std::string line = take_pending(std::string_view(block).substr(nl + 1, end_at - nl - 1));
                push_line(std::move(line), !saw_nl);
                saw_nl = true;
                end_at = nl;
            }
            if (end_at > 0) {
                pending.emplace_back(block, 0, end_at);
                pending_bytes += end_at;
            }
        }
        if (saw_nl || pending_bytes > 0) {
            std::string head = take_pending({});
            if (saw_nl && !head.empty() && head.back() == '\r') head.pop_back();
            found.push_back(utf::lossy_utf8(head));
        }
        lines.assign(found.rbegin(), found.rend());
    }
    // One block can close more lines than were asked for, and the small-file branch splits
    // everything, so the surplus goes from the front.
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(n));
    return lines;
}

// Each separator, colon, underscore and non-ASCII character becomes one "-", so "/home/a_b" gives
// "-home-a-b". Different paths can share a name, and the path cannot be told from it for certain.
std::string encode_project_dir_name(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    while (i < path.size()) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x80) {
            out.push_back((c == '/' || c == ':' || c == '\\' || c == '_') ? '-' : static_cast<char>(c));
            ++i;
        } else {
            utf::next_char(path, i);
            out.push_back('-');
        }
    }
    return out;
}

// A best guess at the path: "C--work-app" gives "C:/work/app" and "-home-app" gives "/home/app".
// Every remaining "-" is read as a separator, including one that was a hyphen or underscore in the
// path.
std::string decode_project_dir_name(std::string_view name) {
    auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::string out;
    std::string_view rest = name;
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == '-') {
        out.push_back(name[0]);
        out += ":/";
        rest = name.substr(2);
        while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    }
    for (char c : rest) out.push_back(c == '-' ? '/' : c);
    return out;
}

std::string strip_json_comments(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    bool in_string = false, escape = false;
    size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (escape) {
            out.push_back(c);
            escape = false;
            ++i;
        } else if (in_string && c == '\\') {
            out.push_back(c);
            escape = true;
            ++i;
        } else if (c == '"') {
            out.push_back(c);
            in_string = !in_string;
            ++i;
        } else if (!in_string && c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
            size_t nl = t.find('\n', i + 2);
            if (nl == std::string_view::npos) break;
            // Stops on the newline, not after it, so the line break is still copied and later
            // lines keep their numbers.
            i = nl;
        } else if (!in_string && c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            size_t close = t.find("*/", i + 2);
            // An unclosed block comment drops the rest of the text.
            if (close == std::string_view::npos) break;
            i = close + 2;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

std::string format_iso_timestamp(uint64_t seconds) {
    // The cap is the last second of the year 9999; it keeps the year at four digits and bounds the
    // year loop.
    if (seconds > 253402300799ULL) seconds = 253402300799ULL;
    uint64_t days = seconds / 86400, rem = seconds % 86400;
    unsigned hour = static_cast<unsigned>(rem / 3600), minute = static_cast<unsigned>((rem % 3600) / 60),
             sec = static_cast<unsigned>(rem % 60);
    auto leap = [](uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    uint64_t year = 1970;
    // Takes off whole years, then whole months. For 951782400, days is 11016; the 30 years to 2000
    // take 10957 and leave 59, January takes 31, and the 28 left do not fill a February of 29, so
    // the date is 2000-02-29.
    while (days >= (leap(year) ? 366u : 365u)) {
        days -= leap(year) ? 366 : 365;
        ++year;
    }
    const unsigned mdays[12] = {31, leap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned month = 0;
    while (month < 12 && days >= mdays[month]) {
        days -= mdays[month];
        ++month;
    }
    char buf[40];
    // Month and day are counted from 0 up to here, hence the + 1 on both. The input has whole
    // seconds, so the milliseconds are fixed.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.000Z", static_cast<unsigned>(year), month + 1,
                  static_cast<unsigned>(days + 1), hour, minute, sec);
    return buf;
}

}  // namespace marnel
