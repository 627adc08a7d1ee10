#include "commands/git/private_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/fd.hpp"
#include "support/held_folder.hpp"
#include "support/os_error.hpp"

namespace marnel::git {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct KeyParts {
    std::string section;
    std::optional<std::string_view> subsection;
    std::string name;
};

KeyParts split_key(std::string_view key) {
    KeyParts k;
    size_t first = key.find('.');
    size_t last = key.rfind('.');
    if (first == std::string_view::npos) {
        k.section = lower(key);
        return k;
    }
    k.section = lower(key.substr(0, first));
    k.name = lower(key.substr(last + 1));
    if (last > first) k.subsection = key.substr(first + 1, last - first - 1);
    return k;
}

// Sections every key of which is dropped: each names programs, further files or trust.
constexpr std::string_view kDroppedSections[] = {
    "filter",   "include",    "includeif", "alias",     "pager",     "credential", "gpg",
    "protocol", "uploadpack", "difftool",  "mergetool", "sendemail", "browser",    "man",
    "instaweb", "gui",        "guitool",   "trace2",    "hook",      "safe",
};

struct DroppedKey {
    std::string_view section;
    bool subsection;  // the key has a subsection (a driver's or a remote's name)
    std::string_view name;
};

constexpr DroppedKey kDroppedKeys[] = {
    {"core", false, "fsmonitor"},   {"core", false, "hookspath"},
    {"core", false, "worktree"},    {"core", false, "bare"},
    {"core", false, "sshcommand"},  {"core", false, "gitproxy"},
    {"core", false, "askpass"},     {"core", false, "editor"},
    {"core", false, "pager"},       {"core", false, "alternaterefscommand"},
    {"diff", false, "external"},    {"diff", true, "textconv"},
    {"diff", true, "command"},      {"merge", true, "driver"},
    {"remote", true, "uploadpack"}, {"remote", true, "receivepack"},
    {"remote", true, "vcs"},        {"submodule", true, "update"},
    {"sequence", false, "editor"},  {"interactive", false, "difffilter"},
    {"web", false, "browser"},
};

void put_quoted(std::string& out, std::string_view v) {
    out += '"';
    for (char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            default: out += c;
        }
    }
    out += '"';
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

Status write_new(int dir, const char* name, std::string_view text) {
    Fd f = create_file_in(dir, name, 0600);
    if (!f || !write_all(f.get(), text)) return err(os_error_text(errno));
    return ok_status();
}

// HEAD's text: the file's own, or for the old form of a link into refs/ the reference it names.
Result<std::string> head_text(const std::string& git_dir) {
    const std::string head = git_dir + "/HEAD";
    struct stat st {};
    if (::lstat(head.c_str(), &st) != 0) return err(os_error_text(errno));
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlink(head.c_str(), target, sizeof target);
        if (n < 0) return err(os_error_text(errno));
        std::string_view t(target, static_cast<size_t>(n));
        if (t.starts_with("refs/")) return "ref: " + std::string(t) + "\n";
    }
    Fd f(::open(head.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!f) return err(os_error_text(errno));
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return err(os_error_text(EINVAL));
    std::string text(4096, '\0');
    ssize_t n = ::read(f.get(), text.data(), text.size());
    if (n < 0) return err(os_error_text(errno));
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string temp_base() {
    const char* t = std::getenv("TMPDIR");
    if (t && t[0] == '/') return t;
    return "/tmp";
}

}  // namespace

std::vector<ConfigEntry> parse_config_listing(std::string_view listing, bool scoped) {
    std::vector<ConfigEntry> out;
    size_t at = 0;
    while (at < listing.size()) {
        ConfigEntry e;
        if (scoped) {
            size_t nul = listing.find('\0', at);
            if (nul == std::string_view::npos) break;
            e.scope = std::string(listing.substr(at, nul - at));
            at = nul + 1;
        }
        size_t end = listing.find('\0', at);
        if (end == std::string_view::npos) end = listing.size();
        std::string_view item = listing.substr(at, end - at);
        at = end + 1;
        size_t nl = item.find('\n');
        e.key = std::string(item.substr(0, nl));
        if (nl != std::string_view::npos) e.value = std::string(item.substr(nl + 1));
        if (!e.key.empty()) out.push_back(std::move(e));
    }
    return out;
}

bool config_key_dropped(std::string_view key) {
    KeyParts k = split_key(key);
    if (std::find(std::begin(kDroppedSections), std::end(kDroppedSections), k.section) != std::end(kDroppedSections))
        return true;
    for (const auto& d : kDroppedKeys)
        if (d.section == k.section && d.name == k.name && d.subsection == k.subsection.has_value()) return true;
    return false;
}

std::string config_text(const std::vector<ConfigEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        KeyParts k = split_key(e.key);
        if (k.name.empty()) continue;
        out += '[';
        out += k.section;
        if (k.subsection) {
            out += " \"";
            for (char c : *k.subsection) {
                if (c == '\\' || c == '"') out += '\\';
                out += c;
            }
            out += '"';
        }
        out += "]\n\t";
        out += k.name;
        if (e.value) {
            out += " = ";
            put_quoted(out, *e.value);
        }
        out += '\n';
    }
    return out;
}

std::optional<std::optional<std::string>> config_last(const std::vector<ConfigEntry>& entries, std::string_view key) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->key == key) return it->value;
    return std::nullopt;
}

bool config_bool(const std::optional<std::optional<std::string>>& value, bool fallback) {
    if (!value) return fallback;
    if (!*value) return true;
    std::string v = lower(**value);
    if (v.empty() || v == "false" || v == "no" || v == "off") return false;
    if (v == "true" || v == "yes" || v == "on") return true;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (end && *end == '\0') return n != 0;
    return fallback;
}

Result<std::shared_ptr<PrivateGitDir>> PrivateGitDir::make(const RepoPlaces& places, const std::string& config) {
    auto head = head_text(places.git_dir);
    if (!head) return err("cannot read " + places.git_dir + "/HEAD: " + head.error());
    std::string name = temp_base() + "/marnel-git-XXXXXX";
    if (!::mkdtemp(name.data())) return err("cannot make a private git folder: " + os_error_text(errno));
    std::shared_ptr<PrivateGitDir> dir(new PrivateGitDir(name));
    Fd at = enter_folder(AT_FDCWD, name, Hold::Listing);
    if (!at) return err("cannot make a private git folder: " + os_error_text(errno));
    if (auto s = write_new(at.get(), "config", config); !s)
        return err("cannot write a private git config: " + s.error());
    if (auto s = write_new(at.get(), "HEAD", *head); !s) return err("cannot write a private git HEAD: " + s.error());
    // What git finds through the git folder and no variable of its own names; the links may
    // dangle, as the files are missing from many repositories.
    for (const char* shared : {"refs", "packed-refs", "info", "shallow", "remotes", "branches"}) {
        const std::string target = places.common_dir + "/" + shared;
        if (::symlinkat(target.c_str(), at.get(), shared) != 0)
            return err("cannot make a private git folder: " + os_error_text(errno));
    }
    // A split index's shared index is looked for in the git folder.
    if (DIR* d = ::opendir(places.git_dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, "sharedindex.", 12) != 0) continue;
            const std::string target = places.git_dir + "/" + e->d_name;
            ::symlinkat(target.c_str(), at.get(), e->d_name);
        }
        ::closedir(d);
    }
    return dir;
}

PrivateGitDir::~PrivateGitDir() {
    const size_t slash = path_.rfind('/');
    Fd parent(::open(path_.substr(0, slash == 0 ? 1 : slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent) (void)remove_tree_at(parent.get(), path_.substr(slash + 1));
}

}  // namespace marnel::git
