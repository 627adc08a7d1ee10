/*
 * Cuts, splits and cleans text, and turns a count of seconds into a UTC time stamp. No function
 * keeps state between calls. Shortening counts characters through utf::char_offset, while the line
 * splitter and the comment remover look at single bytes, which holds for UTF-8 because an ASCII
 * byte never occurs inside a longer character. The lines from split_lines are views into its
 * input, so that text must outlive them.
 */
#include "support/text.hpp"

#include "support/utf.hpp"

namespace marnel {

std::string truncate_with_ellipsis(std::string_view text, size_t max) {
    // Only the first max + 1 characters are counted: a title is cut from a prompt that may be
    // hundreds of megabytes long.
    if (utf::char_offset(text, max) >= text.size()) return std::string(text);
    // The dots count towards max: 10 keeps 7 characters and adds three. With max below 3 nothing
    // is kept and a text that is too long still becomes "...".
    size_t keep = max >= 3 ? max - 3 : 0;
    return std::string(text.substr(0, utf::char_offset(text, keep))) + "...";
}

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
        // The bound keeps an empty line from looking at the byte before it. One "\r" goes at most:
        // "a\r\r\n" gives "a\r".
        if (end > start && text[end - 1] == '\r') --end;
        out.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return out;
}

std::string strip_json_comments(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    bool in_string = false, escape = false;
    size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        // The byte after a backslash is copied unseen, so the quote in "\"" does not end the
        // string and a "//" after it stays text.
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
            // Stops on the line break, not past it, so the break is copied and later lines keep
            // their numbers.
            i = nl;
        } else if (!in_string && c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            size_t close = t.find("*/", i + 2);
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
    // The cap is the last second of year 9999: the year stays at four digits and the loop over
    // years stays short.
    if (seconds > 253402300799ULL) seconds = 253402300799ULL;
    uint64_t days = seconds / 86400, rem = seconds % 86400;
    unsigned hour = static_cast<unsigned>(rem / 3600), minute = static_cast<unsigned>((rem % 3600) / 60),
             sec = static_cast<unsigned>(rem % 60);
    auto leap = [](uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    uint64_t year = 1970;
    // Whole years are taken off first, then whole months. Day 11016 leaves 59 after 1970 to 1999;
    // January takes 31, and the 28 left are fewer than February's 29, so the date is 2000-02-29.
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
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.000Z", static_cast<unsigned>(year), month + 1,
                  static_cast<unsigned>(days + 1), hour, minute, sec);
    return buf;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length is given because the set holds a NUL, which would otherwise end it after ":".
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace marnel
