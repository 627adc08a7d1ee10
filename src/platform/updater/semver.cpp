/*
 * Cuts a version string into its numeric core, pre-release and build parts, checks each strictly,
 * and ranks two parsed versions. The parser takes the build part off first and the pre-release
 * next, which leaves a core that must be exactly three numbers. The ordering relies on what the
 * parser lets through: numeric pre-release identifiers carry no leading zeros, so they are
 * compared as text and may be longer than any integer type holds.
 */
#include "platform/updater/semver.hpp"

#include <charconv>

namespace marnel::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// Digits are checked before the conversion, so from_chars can fail only on overflow:
// 18446744073709551616 is one past the largest value and is refused. A lone "0" passes, "01" does
// not.
Result<uint64_t> number(std::string_view s, const char* what) {
    if (s.empty()) return err(std::string("empty ") + what + " version");
    if (!all_digits(s)) return err(std::string("the ") + what + " version `" + std::string(s) + "` is not a number");
    if (s.size() > 1 && s[0] == '0') return err(std::string("the ") + what + " version has a leading zero");
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return err(std::string("the ") + what + " version is too large");
    return v;
}

// Dot-separated identifiers of the pre-release or the build part.
Result<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule, const char* what) {
    std::vector<std::string> out;
    // For "rc.1" the first turn takes "rc" and leaves "1"; the second finds no dot, takes the rest
    // and returns. A trailing dot leaves an empty view, which the next turn refuses.
    for (;;) {
        size_t dot = s.find('.');
        std::string_view id = s.substr(0, dot);
        if (id.empty()) return err(std::string("empty identifier in the ") + what);
        for (char c : id)
            if (!is_ident(c)) return err(std::string("unexpected character '") + c + "' in the " + what);
        if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id))
            return err(std::string("numeric identifier with a leading zero in the ") + what);
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return err("empty version");
    std::string_view core = text;
    std::string_view pre, build;
    bool has_pre = false, has_build = false;
    // The plus is looked for before the dash because build metadata may hold dashes: in 1.2.3+a-b
    // the dash belongs to the build.
    if (size_t plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (size_t dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    SemVer v;
    size_t d1 = core.find('.');
    size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
        core.find('.', d2 + 1) != std::string_view::npos)
        return err("`" + std::string(text) + "` is not MAJOR.MINOR.PATCH");
    auto major = number(core.substr(0, d1), "major");
    if (!major) return std::move(major).take_error();
    auto minor = number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
    if (!minor) return std::move(minor).take_error();
    auto patch = number(core.substr(d2 + 1), "patch");
    if (!patch) return std::move(patch).take_error();
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        auto ids = identifiers(pre, true, "pre-release");
        if (!ids) return std::move(ids).take_error();
        v.pre = std::move(ids).value();
    }
    // The build part is checked but not stored, so 1.0.0+a and 1.0.0+b compare as equal.
    if (has_build) {
        auto ids = identifiers(build, false, "build metadata");
        if (!ids) return std::move(ids).take_error();
    }
    return v;
}

int compare(const SemVer& a, const SemVer& b) {
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A pre-release comes before its release.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        // For 9 against 10 the lengths 1 and 2 decide, where a plain text comparison would put 10
        // first.
        if (xn && yn) {
            // Equal-length digit strings without leading zeros order as numbers.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers come first
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // Every shared identifier was equal, so the shorter list comes first: alpha before alpha.1.
    return cmp(a.pre.size(), b.pre.size());
}

}  // namespace marnel::updater
