/*
 * Turns the text of a release feed into a Release for one target, or into an error text.
 * parse_feed takes the version first, then notes, date and package, and stops at the first bad
 * value, so a Release comes back only once its version, URL and signature have been read. The
 * helpers above it check optional texts and calendar dates, and the target's name is fixed when
 * the program is built.
 */
#include "platform/updater/feed.hpp"

#include "support/json.hpp"

namespace marnel::updater {

namespace {

// Reads exactly n digits starting at `at`; a sign, a space or a text that ends too early gives
// false. After false, out may be unset or hold part of a number, so use it only on true.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

int days_in(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 and 2000 are leap years, 1900 is not. The month must already be 1 to 12, since it
    // indexes the table.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// An absent key and an explicit null both give an empty optional; a value of another type is an
// error, not an absence.
Result<std::optional<std::string>> optional_text(const json::Value& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return err(std::string("invalid value for `") + key + "`: expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string_view this_target() {
#if defined(__x86_64__)
#define MARNEL_ARCH "x86_64"
#elif defined(__aarch64__)
#define MARNEL_ARCH "aarch64"
#elif defined(__i386__)
#define MARNEL_ARCH "i686"
#elif defined(__arm__)
#define MARNEL_ARCH "armv7"
#else
#define MARNEL_ARCH "unknown"
#endif
#if defined(__linux__)
    return "linux-" MARNEL_ARCH;
#elif defined(__APPLE__)
    return "darwin-" MARNEL_ARCH;
#elif defined(_WIN32)
    return "windows-" MARNEL_ARCH;
#else
    return "unknown-" MARNEL_ARCH;
#endif
#undef MARNEL_ARCH
}

bool is_rfc3339(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The first call proves only four characters; the length test must come before s[4] and the
    // fixed positions after it are read.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return false;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return false;
    // The month is checked before days_in uses it. Second 60 is let through for leap seconds.
    if (mo < 1 || mo > 12 || d < 1 || d > days_in(y, mo) || h > 23 || mi > 59 || se > 60) return false;
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // A point needs at least one digit after it.
        if (i == start) return false;
    }
    // A time without "Z" or an offset is refused.
    if (i == s.size()) return false;
    if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
    if (s[i] != '+' && s[i] != '-') return false;
    int oh, om;
    // An offset such as "+02:00" is exactly six characters and ends the text; testing that first
    // keeps s[i + 3] in range.
    return i + 6 == s.size() && digits(s, i + 1, 2, oh) && s[i + 3] == ':' && digits(s, i + 4, 2, om) && oh <= 23 &&
           om <= 59;
}

Result<Release> parse_feed(std::string_view text, std::string_view target) {
    auto parsed = json::parse_value(text);
    if (!parsed) return err("The update feed is not valid JSON: " + parsed.error());
    const json::Value& doc = *parsed;
    if (!doc.is_object()) return err("The update feed is not a JSON object");
    Release r;
    r.raw = doc;

    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return err("invalid value for `version`: expected a string");
    r.version = version->get<std::string>();
    auto sv = parse_semver(r.version);
    if (!sv) return err("invalid value for `version`: " + sv.error());
    r.semver = std::move(sv).value();

    auto notes = optional_text(doc, "notes");
    if (!notes) return std::move(notes).take_error();
    r.notes = *notes;
    auto date = optional_text(doc, "pub_date");
    if (!date) return std::move(date).take_error();
    if (*date && !is_rfc3339(**date))
        return err("invalid value for `pub_date`: `" + **date + "` is not an RFC 3339 date and time");
    r.pub_date = *date;

    // The target's own entry first, else one package for every target.
    const json::Value* entry = nullptr;
    // A `platforms` that is missing, not an object or without this target is no error yet: the
    // top-level package may still serve. An entry that is present but not an object fails at once.
    if (auto p = doc.find("platforms"); p != doc.end() && p->is_object()) {
        if (auto e = p->find(std::string(target)); e != p->end()) {
            if (!e->is_object())
                return err("invalid value for the platform `" + std::string(target) + "`: expected an object");
            entry = &*e;
        }
    }
    // Both keys must be there, or the error is that the platform was not found; their types are
    // checked below, as for a target's own entry.
    if (entry == nullptr && doc.contains("url") && doc.contains("signature")) entry = &doc;
    if (entry == nullptr)
        return err("the platform `" + std::string(target) + "` was not found on the response `platforms` object");
    auto url = entry->find("url");
    auto sig = entry->find("signature");
    if (url == entry->end() || !url->is_string()) return err("invalid value for `url`: expected a string");
    if (sig == entry->end() || !sig->is_string()) return err("invalid value for `signature`: expected a string");
    r.url = url->get<std::string>();
    r.signature = sig->get<std::string>();
    return r;
}

}  // namespace marnel::updater
