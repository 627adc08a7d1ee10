#include "commands/git/private_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "commands/git/rules.hpp"
#include "support/atomic_file.hpp"
#include "support/fd.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/os_error.hpp"
#include "support/path_normal.hpp"
#include "support/secure_random.hpp"
#include "support/step_points.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

// The largest exclude file copied into a private folder; a larger one is read where it is.
constexpr uint64_t kExcludeLimit = 16 * kMiB;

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

Status write_new(int dir, const char* name, std::string_view text) {
    Fd f = create_file_in(dir, name, 0600);
    if (!f) return err(os_error_text(errno));
    return write_all(f.get(), text);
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

// Not the "marnel-git-" of the folders older versions made without a lock: a sweep would take
// one of those that is still in use.
constexpr std::string_view kFolderPrefix = "marnel-gitdir-";

// A folder private folders are made in. `own`: a folder of the app's alone (made here with
// mode 0700, which no other user may enter), else a shared one such as /tmp, where each private
// folder is made with mode 0700 itself.
struct Base {
    std::string path;
    bool own;
};

// In the order tried. The user's runtime folder is in memory, the user's alone and emptied at
// logout, so nothing left by a power cut outlives the session. The app's data folder is the
// user's too, for a session without a runtime folder. The temporary folders come last: one that
// is full, unwritable or missing is passed over, and so is every folder inside the work tree.
std::vector<Base> candidate_bases() {
    std::vector<Base> out;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        out.push_back({std::string(run) + "/marnel", true});
    if (auto home = user_home_dir()) out.push_back({(*home / ".marnel" / "git").string(), true});
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') out.push_back({tmp, false});
    out.push_back({"/tmp", false});
    return out;
}

// The base folder, held for listing; an own one is made when missing and refused unless it is
// this user's with no access for others. The error is the system's text.
Result<Fd> open_base(const Base& b, bool make) {
    if (!b.own) {
        Fd f(::open(b.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!f) return err(os_error_text(errno));
        return f;
    }
    const size_t slash = b.path.rfind('/');
    const std::string above = b.path.substr(0, slash == 0 ? 1 : slash);
    if (make) (void)create_dirs(above);
    Fd parent(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return err(os_error_text(errno));
    const std::string name = b.path.substr(slash + 1);
    if (make && ::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
    Fd f = enter_folder(parent.get(), name, Hold::Listing);
    if (!f) return err(os_error_text(errno));
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return err(os_error_text(errno));
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return err(os_error_text(EPERM));
    return f;
}

// Whether the held folder is the work tree or lies inside it, where git would list it.
bool inside(int fd, const std::string& work_tree) {
    struct stat tree {};
    return !work_tree.empty() && ::stat(work_tree.c_str(), &tree) == 0 && held_within(fd, tree);
}

// Removes the private folders in the held base whose owner is gone: each is locked by its owner
// for as long as it is used, and the system lets the lock go when the owner ends, however it
// ends. A folder that cannot be locked at all (a file system without locks) is left alone.
void sweep(int base) {
    std::vector<std::string> names;
    (void)names_in_folder(base, names);
    std::erase_if(names, [](const std::string& name) { return !name.starts_with(kFolderPrefix); });
    for (const auto& name : names) {
        Fd f = enter_folder(base, name, Hold::Listing);
        struct stat st {};
        if (!f || ::fstat(f.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
        (void)remove_held_folder_at(base, name, f.get());
    }
}

// Each base's leftovers once in the process's life: a base is swept again whenever a folder is
// made in it, but one not chosen now may hold what an earlier run left.
// Not std::call_once: memory that runs out on the way is thrown through it, and glibc's once needs
// memory of its own to pass an exception on, without which it aborts. A sweep that throws is
// made again by the next call, as with std::call_once.
void sweep_all_once() {
    static std::mutex m;
    static bool swept = false;
    std::lock_guard<std::mutex> g(m);
    if (swept) return;
    for (const auto& b : candidate_bases())
        if (auto f = open_base(b, false)) sweep(f->get());
    swept = true;
}

// A new private folder in the held base, locked: its name and the folder held for listing.
Result<std::pair<std::string, Fd>> new_folder(int base) {
    for (int tries = 0;; ++tries) {
        auto random = secure_random_bytes(6);
        if (!random) return std::move(random).take_error();
        std::string name = std::string(kFolderPrefix) + utf::hex_lower(*random);
        if (::mkdirat(base, name.c_str(), 0700) != 0) {
            if (errno == EEXIST && tries < 8) continue;
            return err(os_error_text(errno));
        }
        Fd f = enter_folder(base, name, Hold::Listing);
        // Gone already: another process's sweep took it whole before its lock.
        if (!f && errno == ENOENT && tries < 8) continue;
        if (!f) return err(os_error_text(errno));
        // A sweep that took the folder before its lock: made anew. A file system without locks
        // keeps the folder unlocked, and no sweep takes an unlocked one from it.
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        struct stat st {};
        if (::fstat(f.get(), &st) != 0) return err(os_error_text(errno));
        if (st.st_nlink == 0 && tries < 8) continue;
        // One who may rename entries of a shared base may have put a folder of theirs there.
        if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return err(os_error_text(EPERM));
        return std::pair<std::string, Fd>{std::move(name), std::move(f)};
    }
}

// An error when the exclude file is a link that leads outside the repository's folders.
std::optional<std::string> exclude_outside(const std::string& exclude, const RepoPlaces& places) {
    struct stat st {};
    if (::lstat(exclude.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::error_code ec;
    const std::string target = marnel::weakly_canonical(exclude, ec).string();
    auto inside = [&](const std::string& folder) {
        std::error_code e2;
        std::string f = marnel::weakly_canonical(folder, e2).string();
        return !e2 && !f.empty() && (target == f || (target.starts_with(f) && target[f.size()] == '/'));
    };
    if (!ec && (inside(places.common_dir) || inside(places.git_dir) || inside(places.work_tree))) return std::nullopt;
    return "the exclude file " + exclude + " is a link that leads outside the repository, to " +
           (ec ? std::string("a place that cannot be told") : target);
}

// The repository's info folder in the private folder: its files by links, but its exclude file,
// which is copied with `hidden`'s patterns added, so git takes those for ignored.
Status write_info(int at, const RepoPlaces& places, const std::vector<std::string>& hidden) {
    const std::string info = places.common_dir + "/info";
    // The app reads the exclude file itself: one that is a link leading out of the repository
    // would have it read, and git apply, a file of anyone's.
    if (auto outside = exclude_outside(info + "/exclude", places)) return err(*outside);
    if (::mkdirat(at, "info", 0700) != 0) return err(os_error_text(errno));
    Fd in = enter_folder(at, "info");
    if (!in) return err(os_error_text(errno));
    bool copied = true;
    std::string exclude;
    if (auto read = read_file(info + "/exclude", kExcludeLimit)) {
        exclude = std::move(*read);
        if (!exclude.empty() && exclude.back() != '\n') exclude += '\n';
    } else if (path_exists(info + "/exclude")) {
        // Too large to copy, or no regular file: git reads it where it is, as it would.
        copied = false;
    }
    if (DIR* d = ::opendir(info.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string_view n(e->d_name);
            if (n == "." || n == ".." || (copied && n == "exclude")) continue;
            if (::symlinkat((info + "/" + e->d_name).c_str(), in.get(), e->d_name) != 0) {
                const int e2 = errno;
                ::closedir(d);
                return err(os_error_text(e2));
            }
        }
        ::closedir(d);
    }
    if (!copied) return ok_status();
    for (const auto& h : hidden) exclude += h + "\n";
    return write_new(in.get(), "exclude", exclude);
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
    if (repository_programs_kept_for_tests()) return false;
    KeyParts k = split_key(key);
    if (std::find(std::begin(kDroppedSections), std::end(kDroppedSections), k.section) != std::end(kDroppedSections))
        return true;
    for (const auto& d : kDroppedKeys)
        if (d.section == k.section && d.name == k.name && d.subsection == k.subsection.has_value()) return true;
    return false;
}

bool config_key_not_carried(std::string_view key) {
    KeyParts k = split_key(key);
    if (k.section == "include" || k.section == "includeif" || k.section == "extensions") return true;
    return k.section == "core" && !k.subsection &&
           (k.name == "repositoryformatversion" || k.name == "bare" || k.name == "worktree");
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

Result<std::shared_ptr<PrivateGitDir>> PrivateGitDir::make_in(const std::string& base, bool own,
                                                              const RepoPlaces& places, const std::string& config,
                                                              const std::string& head,
                                                              const std::vector<std::string>& hidden) {
    auto held = open_base({base, own}, true);
    if (!held) return std::move(held).take_error();
    if (inside(held->get(), places.work_tree)) return err("inside the repository's work tree");
    sweep(held->get());
    auto made = new_folder(held->get());
    if (!made) return std::move(made).take_error();
    std::string path = held_path(made->second.get()).string();
    std::shared_ptr<PrivateGitDir> dir(
        new PrivateGitDir(std::move(path), std::move(*held), std::move(made->first), std::move(made->second)));
    const int at = dir->folder_.get();
    steps::reached("private-git-folder: made and locked, no config yet");
    if (dir->path_.empty()) return err(os_error_text(ENOENT));
    if (auto s = write_new(at, "config", config); !s) return err("cannot write its config: " + s.error());
    steps::reached("private-git-folder: config written, no HEAD yet");
    if (auto s = write_new(at, "HEAD", head); !s) return err("cannot write its HEAD: " + s.error());
    steps::reached("private-git-folder: HEAD written, no info yet");
    if (auto s = write_info(at, places, hidden); !s) return err("cannot write its info: " + s.error());
    steps::reached("private-git-folder: info written, no links yet");
    // What git finds through the git folder and no variable of its own names; the links may
    // dangle, as the files are missing from many repositories.
    for (const char* shared : {"refs", "packed-refs", "shallow", "remotes", "branches"}) {
        const std::string target = places.common_dir + "/" + shared;
        if (::symlinkat(target.c_str(), at, shared) != 0)
            return err("cannot link its " + std::string(shared) + ": " + os_error_text(errno));
    }
    // A split index's shared index is looked for in the git folder.
    if (DIR* d = ::opendir(places.git_dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, "sharedindex.", 12) != 0) continue;
            const std::string target = places.git_dir + "/" + e->d_name;
            ::symlinkat(target.c_str(), at, e->d_name);
        }
        ::closedir(d);
    }
    steps::reached("private-git-folder: whole");
    return dir;
}

Result<std::shared_ptr<PrivateGitDir>> PrivateGitDir::make(const RepoPlaces& places, const std::string& config,
                                                           const std::vector<std::string>& hidden) {
    auto head = head_text(places.git_dir);
    if (!head) return err("cannot read " + places.git_dir + "/HEAD: " + head.error());
    sweep_all_once();
    std::string failures;
    for (const auto& b : candidate_bases()) {
        auto made = make_in(b.path, b.own, places, config, *head, hidden);
        if (made) return made;
        failures += (failures.empty() ? "" : "; ") + b.path + ": " + made.error();
    }
    return err("cannot make a private git folder (" + failures + ")");
}

PrivateGitDir::~PrivateGitDir() {
    steps::reached("private-git-folder: in use no more, not removed yet");
    // The lock goes with the folder's descriptor, after the folder itself. Memory that runs out
    // while the folder is emptied leaves it, as a kill would: nothing may leave a destructor.
    try {
        if (base_ && folder_) (void)remove_held_folder_at(base_.get(), name_, folder_.get());
    } catch (...) {
    }
}

}  // namespace marnel::git
