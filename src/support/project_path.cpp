/*
 * Brings a folder path to one settled text and maps such text to and from a flat folder name.
 * normalize_project_path resolves the path on disk, passes the result through
 * strip_extended_prefix, then settles encoding and separators. The encoder folds several
 * characters into "-", so the decoder yields a plausible path, not necessarily the original.
 */
#include "support/project_path.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/utf.hpp"

namespace marnel {

namespace fs = std::filesystem;

namespace {

// "nul .txt" is cut to "nul", upper-cased and matches; "com10" has five characters and does not.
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

// Characters from U+10000 up count as two units, as the length limits below need.
size_t utf16_units(std::string_view s) {
    size_t n = 0, i = 0;
    while (i < s.size()) n += utf::next_char(s, i) >= 0x10000 ? 2 : 1;
    return n;
}

}  // namespace

std::string strip_extended_prefix(std::string_view p) {
    if (p.rfind("\\\\?\\", 0) != 0) return std::string(p);
    std::string_view rest = p.substr(4);
    bool drive = rest.size() >= 3 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                 rest[1] == ':' && rest[2] == '\\';
    // The count includes the four prefix characters, so a stripped path has at most 256 units.
    if (!drive || utf16_units(p) > 260) return std::string(p);
    std::string_view comps = rest.substr(3);
    size_t start = 0;
    // An empty comps is a bare drive root such as "C:\", with no names to check.
    while (start <= comps.size() && !comps.empty()) {
        size_t end = comps.find('\\', start);
        if (end == std::string_view::npos) end = comps.size();
        std::string_view name = comps.substr(start, end - start);
        if (name.empty()) {
            if (end == comps.size()) break;  // a trailing separator
            // A doubled separator inside the path keeps the prefix.
            return std::string(p);
        }
        if (name == "." || name == ".." || !utf::is_valid_utf8(name) || utf16_units(name) > 255) return std::string(p);
        for (unsigned char c : name)
            if (c < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr) return std::string(p);
        if (name.back() == '.' || name.back() == ' ' || reserved_device_stem(name)) return std::string(p);
        if (end == comps.size()) break;
        start = end + 1;
    }
    return std::string(rest);
}

std::string normalize_project_path(std::string_view path) {
    std::string s(path);
    std::error_code ec;
    fs::path canon = fs::canonical(fs::path(s), ec);
    // The prefix test looks for backslashes, so it must run before they become slashes. A path
    // that cannot be resolved keeps its given text and skips this step.
    if (!ec) s = strip_extended_prefix(canon.string());
    s = utf::lossy_utf8(s);
    for (char& c : s)
        if (c == '\\') c = '/';
    // A lone "/" is the root of this machine's file system, a real folder: keep it.
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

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
            // Moves i past the whole character, so a multi-byte one gives a single "-".
            utf::next_char(path, i);
            out.push_back('-');
        }
    }
    return out;
}

// "C--my-app" gives "C:/my/app": ":/" is written first, so the dashes after the drive's own are
// dropped. If the source was "C:\my_app", the underscore comes back as "/".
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

}  // namespace marnel
