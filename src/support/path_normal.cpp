#include "support/path_normal.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marnel {

namespace fs = std::filesystem;

namespace {

// A path as its parts: the root, the names, and whether a separator follows the last name.
struct Parts {
    bool root = false;
    std::vector<std::string_view> names;
    bool trailing = false;

    std::string text() const {
        size_t n = root ? 1 : 0;
        for (auto name : names) n += name.size() + 1;
        std::string out;
        out.reserve(n);
        if (root) out += '/';
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += '/';
            out += names[i];
        }
        if (trailing && !names.empty()) out += '/';
        return out;
    }
};

bool from_root(std::string_view text) { return !text.empty() && text.front() == '/'; }

// Calls `each` with every name of `text` in order, then with an empty name when a separator
// follows the last one (as iterating a std::filesystem::path shows them).
template <class Each>
void each_name(std::string_view text, Each each) {
    size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/') ++i;
        if (i == text.size()) break;
        size_t j = text.find('/', i);
        if (j == std::string_view::npos) j = text.size();
        each(text.substr(i, j - i));
        any = true;
        i = j;
    }
    if (any && text.back() == '/') each(std::string_view());
}

}  // namespace

fs::path lexically_normal(const fs::path& p) {
    const std::string& text = p.native();
    // A root alone stays as written, however many separators it has.
    if (text.find_first_not_of('/') == std::string::npos) return p;
    Parts ret;
    ret.root = from_root(text);
    each_name(text, [&](std::string_view name) {
        if (name.empty() || name == ".") {
            // A separator after the last name, once.
            if (!ret.names.empty()) ret.trailing = true;
        } else if (name == "..") {
            if (!ret.names.empty() && ret.names.back() != "..") {
                // The name before goes with this "..", and the separator before it stays.
                ret.names.pop_back();
                ret.trailing = !ret.names.empty();
            } else if (ret.names.empty()) {
                // Nothing goes above the root.
                if (!ret.root) {
                    ret.names.push_back(name);
                    ret.trailing = false;
                }
            } else {
                ret.names.push_back(name);
                ret.trailing = false;
            }
        } else {
            ret.names.push_back(name);
            ret.trailing = false;
        }
    });
    // A last ".." keeps no separator after it; nothing at all is ".".
    if (!ret.names.empty() && ret.names.back() == "..") ret.trailing = false;
    if (!ret.root && ret.names.empty()) return fs::path(".");
    return fs::path(ret.text());
}

fs::path weakly_canonical(const fs::path& p, std::error_code& ec) {
    fs::file_status st = fs::status(p, ec);
    if (fs::exists(st)) return fs::canonical(p, ec);
    if (!fs::status_known(st)) return fs::path();
    ec.clear();
    // The leading part that exists, found name by name; the rest is kept as text.
    const std::string& text = p.native();
    std::string head;
    head.reserve(text.size());
    if (from_root(text)) head.push_back('/');
    std::vector<std::string_view> rest;
    bool missing = false;
    each_name(text, [&](std::string_view name) {
        if (missing || ec) {
            rest.push_back(name);
            return;
        }
        std::string tried = head;
        if (!tried.empty() && tried.back() != '/') tried += '/';
        tried += name;
        fs::file_status s = fs::status(tried, ec);
        if (fs::exists(s)) {
            head = std::move(tried);
            return;
        }
        if (fs::status_known(s)) ec.clear();
        missing = true;
        rest.push_back(name);
    });
    if (ec) return fs::path();
    std::string out;
    if (!head.empty()) {
        fs::path canon = fs::canonical(head, ec);
        if (ec) return fs::path();
        out = canon.native();
    }
    // An empty last name stands for the separator after the name before it.
    for (std::string_view name : rest) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += name;
    }
    return lexically_normal(fs::path(std::move(out)));
}

}  // namespace marnel
