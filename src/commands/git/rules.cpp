#include "commands/git/rules.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "commands/git/fields.hpp"
#include "commands/git/git_install.hpp"
#include "commands/git/private_dir.hpp"
#include "platform/process.hpp"
#include "support/fd.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"

namespace marnel::git {

namespace fs = std::filesystem;
using platform::Confinement;
using platform::kConfineExecute;
using platform::kConfineRead;
using platform::kConfineWrite;

namespace {

thread_local GitAccess t_access = GitAccess::read;
std::atomic<bool> g_programs_kept{false};

// The folders of the system's programs, and the loader each of them starts with.
constexpr const char* kSystemPrograms[] = {"/usr/bin", "/bin", "/usr/local/bin", "/usr/libexec",
                                           "/usr/lib", "/lib", "/lib64",         "/usr/lib64"};

// git follows includes of includes this deep.
constexpr int kIncludeDepth = 10;

std::string home_text() {
    auto home = user_home_dir();
    return home ? home->string() : std::string();
}

// What git makes of a path-valued key: "~/" and "~user/" from the home folders, "%(prefix)/" from
// git's installation; none where git cannot expand it (and fails the call itself).
std::optional<std::string> interpolated(std::string_view value, const std::string& home, const std::string& prefix) {
    if (value.starts_with("%(prefix)/")) {
        if (prefix.empty()) return std::nullopt;
        return prefix + std::string(value.substr(9));
    }
    if (!value.starts_with("~")) return std::string(value);
    const size_t slash = std::min(value.find('/'), value.size());
    const std::string user(value.substr(1, slash - 1));
    std::string base;
    if (user.empty()) {
        base = home;
    } else {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir)
            return std::nullopt;
        base = pw.pw_dir;
    }
    if (base.empty()) return std::nullopt;
    return base + std::string(value.substr(slash));
}

std::string expand_home(std::string_view value, const std::string& home, const std::string& prefix = {}) {
    return interpolated(value, home, prefix).value_or(std::string(value));
}

// ---- The user's own git config, read once for as long as its files stay as they were ----------

struct UserGit {
    std::vector<std::string> files;     // read: the config files and the files they name for git
    std::vector<std::string> programs;  // run: the programs they name, found on the search path
    std::vector<std::string> includes;  // the files its includes name, met or not
};

// The first word of a command git runs (through the shell when it holds more than a name).
std::optional<std::string> program_of(std::string_view command, const std::string& home) {
    while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) command.remove_prefix(1);
    if (command.starts_with("!")) command.remove_prefix(1);
    while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) command.remove_prefix(1);
    size_t end = command.find_first_of(" \t\n;|&<>()$`'\"");
    std::string word = expand_home(command.substr(0, end), home);
    if (word.empty()) return std::nullopt;
    if (auto found = platform::find_on_path(word)) return found->string();
    return std::nullopt;
}

// The programs a reading call may run for the user: the filter and diff drivers its config
// defines, which the repository's attributes select.
bool names_read_program(const std::string& key) {
    auto has = [&](std::string_view prefix, std::string_view suffix) {
        return key.starts_with(prefix) && key.ends_with(suffix) && key.size() > prefix.size() + suffix.size();
    };
    return has("filter.", ".clean") || has("filter.", ".smudge") || has("filter.", ".process") ||
           has("diff.", ".textconv");
}

// The keys naming a file git reads in a reading call (an include's is taken apart).
bool names_read_file(std::string_view key) {
    return key == "core.excludesfile" || key == "core.attributesfile" || key == "diff.orderfile" ||
           key == "mailmap.file";
}

bool is_include(std::string_view key) {
    return key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path"));
}

// One `git config --list -z --show-scope --show-origin --includes` of the user's and the
// system's scopes.
UserGit user_git_from(std::string_view listing, const std::string& home, const std::string& prefix) {
    UserGit u;
    auto fields = split_fields(listing, '\0');
    for (size_t i = 0; i + 2 < fields.size(); i += 3) {
        std::string_view origin = fields[i + 1];
        std::string_view entry = fields[i + 2];
        size_t nl = entry.find('\n');
        std::string key(entry.substr(0, nl));
        std::string_view value = nl == std::string_view::npos ? std::string_view() : entry.substr(nl + 1);
        std::string file;
        if (origin.starts_with("file:")) {
            file = std::string(origin.substr(5));
            u.files.push_back(file);
        }
        if (names_read_file(key) && !value.empty()) {
            u.files.push_back(expand_home(value, home, prefix));
        } else if (is_include(key) && !value.empty()) {
            // A conditional include met by no folder at the listing is read in a repository it
            // is met in: the file is the user's all the same.
            std::string path = expand_home(value, home, prefix);
            if (path.front() != '/' && !file.empty()) path = (fs::path(file).parent_path() / path).string();
            u.files.push_back(path);
            u.includes.push_back(path);
        } else if (names_read_program(key)) {
            if (auto p = program_of(value, home)) u.programs.push_back(*p);
        }
    }
    return u;
}

std::mutex g_user_mutex;

UserGit user_git(const GitInstall& git) {
    const std::string home = home_text();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string config_home = xdg && xdg[0] == '/' ? std::string(xdg) : home.empty() ? "" : home + "/.config";
    std::vector<std::string> places = {"/etc/gitconfig"};
    if (!home.empty()) places.push_back(home + "/.gitconfig");
    if (!config_home.empty()) places.push_back(config_home + "/git/config");

    static std::string last_key;
    static std::vector<std::string> last_files;
    static UserGit last;
    std::lock_guard<std::mutex> lk(g_user_mutex);
    std::vector<std::string> watched = places;
    watched.insert(watched.end(), last_files.begin(), last_files.end());
    std::string key = git.program + '\n' + home + '\n' + files_signature(watched);
    if (const char* path = std::getenv("PATH")) key += path;
    if (key == last_key) return last;

    // The user's files may be anywhere in the home folder, and include others: the one listing
    // that reads them may read the home folder, and no repository is near it.
    std::vector<std::string> readable = {"/etc"};
    if (!home.empty()) readable.push_back(home);
    UserGit u;
    auto listed = run_own_git(git, {"config", "--list", "-z", "--show-scope", "--show-origin", "--includes"}, readable);
    if (listed && listed->exit_code == 0) u = user_git_from(listed->out, home, git.prefix);
    // A conditional include no folder met at that listing is met in some repository: what it
    // names, and what it includes in turn, is the user's too.
    for (size_t k = 0; k < u.includes.size() && k < 32; ++k) {
        const std::string f = u.includes[k];
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto more = run_own_git(
            git, {"config", "--list", "-z", "--show-scope", "--show-origin", "--includes", "--file", f}, readable);
        if (!more || more->exit_code != 0) continue;
        UserGit m = user_git_from(more->out, home, git.prefix);
        for (auto& x : m.files)
            if (std::find(u.files.begin(), u.files.end(), x) == u.files.end()) u.files.push_back(std::move(x));
        u.programs.insert(u.programs.end(), m.programs.begin(), m.programs.end());
        for (auto& x : m.includes)
            if (std::find(u.includes.begin(), u.includes.end(), x) == u.includes.end()) u.includes.push_back(x);
    }
    // git's own files there, and not the folder: the credential store's file lies beside them.
    if (!config_home.empty())
        for (const char* f : {"/git/ignore", "/git/attributes"}) u.files.push_back(config_home + f);
    u.files.insert(u.files.end(), places.begin(), places.end());
    last_files = u.files;
    watched = places;
    watched.insert(watched.end(), last_files.begin(), last_files.end());
    last_key = git.program + '\n' + home + '\n' + files_signature(watched);
    if (const char* path = std::getenv("PATH")) last_key += path;
    last = u;
    return u;
}

// ---- What the repository's own files name for git to read ----------------------------------

std::string layout_key(const RepoLayout& layout) {
    std::string k;
    for (const auto* list : {&layout.trees, &layout.git_folders})
        for (const auto& p : *list) k += p + '\n';
    return k;
}

std::mutex g_checked_mutex;
// What one config file, as it stands, was judged in a layout: the error, or none and the files
// its includes name, each judged in turn as it stands at the next call.
struct Judged {
    std::string error;
    std::vector<std::string> includes;
};
std::map<std::string, Judged> g_checked;

// Judges one config file of the repository's alone, from git's own reading of it.
Judged judge_config_file(const GitInstall& git, const std::string& file, const RepoLayout& layout,
                         const std::string& home) {
    Judged out;
    auto listed = run_own_git(git, {"config", "--no-includes", "--null", "--file", file, "--list"}, {file});
    const std::string judged = "The repository's config " + file + " could not be judged: ";
    if (!listed) {
        out.error = judged + listed.error();
        return out;
    }
    if (listed->output_exceeded) {
        out.error = judged + "it holds more than git config lists to the app (16 MiB)";
        return out;
    }
    if (listed->timed_out || listed->exit_code < 0) {
        out.error = judged + "git config was stopped";
        return out;
    }
    // One git cannot parse fails every call of git's that reads it, in git's words.
    if (listed->exit_code != 0) return out;
    const std::string& project = layout.trees.empty() ? std::string() : layout.trees.front();
    for (const auto& e : parse_config_listing(listed->out, false)) {
        const bool include = is_include(e.key);
        if ((!include && !names_read_file(e.key)) || !e.value || e.value->empty()) continue;
        const std::string& value = *e.value;
        auto names = [&](const std::string& what) {
            return "The repository's config " + file + " names " + what + " (" + e.key + ")";
        };
        // git's installation is guessed from where git lies; a path that climbs out of it is
        // judged nowhere.
        if (value.starts_with("%(prefix)/") && ("/" + value + "/").find("/../") != std::string::npos) {
            out.error = names(value) + ", which climbs out of git's installation";
            return out;
        }
        auto expanded = interpolated(value, home, git.prefix);
        if (!expanded || expanded->empty()) continue;  // git fails to expand it itself
        std::string path = std::move(*expanded);
        if (path.front() != '/') path = (include ? fs::path(file).parent_path().string() : project) + "/" + path;
        NamedPath target = resolve_named(path);
        if (target.through_proc) {
            out.error =
                names(path) + ", a path through /proc, which leads each process that reads it to its own folders";
            return out;
        }
        if (!layout.holds(target.path)) {
            out.error = names(target.path) + ", which lies outside the project folder " + project;
            return out;
        }
        if (include) {
            out.includes.push_back(target.path);
            continue;
        }
        // git would wait on a FIFO there for as long as it may run.
        struct stat named {};
        if (::stat(target.path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
            out.error = names(target.path) + ", which is not a regular file";
            return out;
        }
    }
    return out;
}

// The repository's config file `file` (one of its own, or one it includes): every key that names
// a file git reads in a reading call must name one inside the project, and so must every include
// of an include, each judged as it stands now (a checkout may change an included file of the work
// tree at any time, and the file that includes it stays as it was).
Status check_config_file(const GitInstall& git, const std::string& file, const RepoLayout& layout,
                         const std::string& home, int depth) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return ok_status();
    if (S_ISLNK(st.st_mode) && ::stat(file.c_str(), &st) != 0) return ok_status();
    if (!S_ISREG(st.st_mode)) return err("The repository's " + file + " is not a regular file");
    const std::string key = files_signature({file}) + layout_key(layout);
    Judged judged;
    bool cached = false;
    {
        std::lock_guard<std::mutex> lk(g_checked_mutex);
        if (auto at = g_checked.find(key); at != g_checked.end()) {
            judged = at->second;
            cached = true;
        }
    }
    if (!cached) {
        judged = judge_config_file(git, file, layout, home);
        std::lock_guard<std::mutex> lk(g_checked_mutex);
        if (g_checked.size() > 512) g_checked.clear();
        g_checked[key] = judged;
    }
    if (!judged.error.empty()) return err(judged.error);
    if (depth < kIncludeDepth)
        for (const auto& f : judged.includes)
            if (Status s = check_config_file(git, f, layout, home, depth + 1); !s) return s;
    return ok_status();
}

// The files git reads from a git folder's "info" must be regular files (git would wait on a FIFO
// there for as long as it may run); a link among them was judged with the layout.
Status check_info(const std::string& git_folder) {
    const std::string info = git_folder + "/info";
    for (const char* name : {"attributes", "exclude", "grafts", "sparse-checkout"}) {
        const std::string path = info + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) return err("The repository's " + path + " is not a regular file");
    }
    return ok_status();
}

Status check_repository_files(const GitInstall& git, const RepoLayout& layout) {
    const std::string home = home_text();
    for (const auto& g : layout.git_folders) {
        if (Status s = check_info(g); !s) return s;
        for (const char* name : {"/config", "/config.worktree"})
            if (Status s = check_config_file(git, g + name, layout, home, 0); !s) return s;
    }
    return ok_status();
}

// ---- The kernel's rules for a reading call --------------------------------------------------

// Opened from "/" with every link on the way refused: the right goes to the folder checked. One
// swapped or gone since grants nothing, and git finds nothing granted there.
Status grant(Confinement& rules, const std::string& canonical, unsigned access) {
    auto fd = open_folder_nofollow(canonical);
    if (!fd) return ok_status();
    return rules.allow(fd->get(), access);
}

Result<Confinement> reading_rules(const GitInstall& git, const RepoLayout& layout, const GitChild& child) {
    const UserGit user = user_git(git);
    auto made = Confinement::create(false);
    if (!made) return std::move(made).take_error();
    Confinement& rules = *made;
    if (Status s = allow_system(rules, git); !s) return std::move(s).take_error();
    for (const auto& f : user.files)
        if (Status s = rules.allow_path(f, kConfineRead); !s) return std::move(s).take_error();
    // The user's programs are often scripts of the system's tools, and the shell git runs a
    // command through is one of them. Whatever starts is held to the same rules as git.
    if (!user.programs.empty())
        for (const char* f : kSystemPrograms)
            if (Status s = rules.allow_path(f, kConfineExecute); !s) return std::move(s).take_error();
    for (const auto& p : user.programs)
        if (Status s = rules.allow_program(p); !s) return std::move(s).take_error();
    for (const auto* list : {&layout.trees, &layout.git_folders, &layout.objects})
        for (const auto& c : *list)
            if (Status s = grant(rules, c, kConfineRead); !s) return std::move(s).take_error();
    if (child.pass_fd >= 0)
        if (Status s = rules.allow(child.pass_fd, kConfineRead); !s) return std::move(s).take_error();
    if (child.private_fd >= 0)
        if (Status s = rules.allow(child.private_fd, kConfineRead | kConfineWrite); !s)
            return std::move(s).take_error();
    // A clean filter of the user's (git-lfs) keeps what it cleans in the repository's own folder,
    // entered from the git folder held with links refused.
    if (!user.programs.empty()) {
        for (const auto& g : layout.git_folders) {
            auto held = open_folder_nofollow(g);
            if (!held) continue;
            Fd lfs = enter_folder(held->get(), "lfs");
            if (lfs)
                if (Status s = rules.allow(lfs.get(), kConfineRead | kConfineWrite); !s)
                    return std::move(s).take_error();
        }
    }
    return std::move(made);
}

std::optional<std::string> env_value(const std::map<std::string, std::optional<std::string>>& env, const char* name) {
    auto it = env.find(name);
    if (it == env.end() || !it->second || it->second->empty() || it->second->front() != '/') return std::nullopt;
    return *it->second;
}

}  // namespace

GitCallAccess::GitCallAccess(GitAccess access) : before_(t_access) { t_access = access; }

GitCallAccess::~GitCallAccess() { t_access = before_; }

bool acting_for_user() { return t_access == GitAccess::act; }

void set_repository_programs_kept_for_tests(bool kept) { g_programs_kept.store(kept); }
bool repository_programs_kept_for_tests() { return g_programs_kept.load(); }

bool app_can_read(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const int mode = S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK;
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

Result<ChildRules> git_child_rules(const GitChild& child) {
    const bool acting = acting_for_user();
    std::vector<std::string> starts = {child.project};
    if (child.cwd) starts.push_back(*child.cwd);
    if (auto w = env_value(child.env, "GIT_WORK_TREE")) starts.push_back(*w);
    std::vector<std::string> named;
    if (auto d = env_value(child.env, "GIT_DIR")) named.push_back(*d);
    if (auto i = env_value(child.env, "GIT_INDEX_FILE")) named.push_back(fs::path(*i).parent_path().string());
    const std::string own = child.private_fd >= 0 ? held_path(child.private_fd).string() : std::string();
    auto layout =
        repository_layout(starts, named, child.git_folders ? *child.git_folders : std::vector<std::string>{}, own);
    if (!layout) return std::move(layout).take_error();
    ChildRules out{std::nullopt, std::move(*layout)};
    if (acting) return out;
    const GitInstall git = git_install();
    if (git.program.empty()) return out;  // no git: the start fails in its words
    if (!repository_programs_kept_for_tests())
        if (Status s = check_repository_files(git, out.layout); !s) return std::move(s).take_error();
    if (platform::confinement_abi() <= 0) return out;
    auto rules = reading_rules(git, out.layout, child);
    if (!rules) return std::move(rules).take_error();
    out.confinement.emplace(std::move(*rules));
    return out;
}

}  // namespace marnel::git
