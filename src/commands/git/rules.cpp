#include "commands/git/rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "commands/git/fields.hpp"
#include "commands/git/private_dir.hpp"
#include "commands/git/runner.hpp"
#include "platform/process.hpp"
#include "support/fd.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace fs = std::filesystem;
using platform::Confinement;
using platform::kConfineDevice;
using platform::kConfineExecute;
using platform::kConfineRead;
using platform::kConfineWrite;

namespace {

thread_local GitAccess t_access = GitAccess::read;
thread_local std::vector<std::string> t_writable;
std::atomic<bool> g_programs_kept{false};

// The system's own folders: git's libraries, locale, certificates, the user database. No
// repository can move them, and nothing in them is the user's.
constexpr const char* kSystemFolders[] = {"/usr", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin", "/etc"};

// The folders of the system's programs, and the loader each of them starts with.
constexpr const char* kSystemPrograms[] = {"/usr/bin", "/bin", "/usr/local/bin", "/usr/libexec",
                                           "/usr/lib", "/lib", "/lib64",         "/usr/lib64"};

// The largest `.git` file, `commondir` or alternates file read; git's own are a line or a few.
constexpr size_t kSmallFile = 64 * 1024;
// git follows alternates of alternates this deep.
constexpr int kAlternateDepth = 5;

std::string canonical_or_empty(const std::string& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    return ec ? std::string() : c.string();
}

bool within(const std::string& inner, const std::string& outer) {
    return inner == outer ||
           (inner.size() > outer.size() && inner.starts_with(outer) && (outer == "/" || inner[outer.size()] == '/'));
}

// A small file's bytes, links refused, without waiting on a FIFO: what a repository writes
// there is read by the app itself.
std::optional<std::string> read_small(const std::string& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string out(kSmallFile, '\0');
    size_t have = 0;
    while (have < out.size()) {
        ssize_t n = ::read(f.get(), out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    out.resize(have);
    return out;
}

bool owned_folder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::string home_text() {
    auto home = user_home_dir();
    return home ? home->string() : std::string();
}

std::string expand_home(std::string_view value, const std::string& home) {
    if (value == "~" && !home.empty()) return home;
    if (value.starts_with("~/") && !home.empty()) return home + std::string(value.substr(1));
    return std::string(value);
}

// ---- The user's own git config, read once for as long as its files stay as they were ----------

struct UserGit {
    std::vector<std::string> files;     // read: the config files and the files they name for git
    std::vector<std::string> programs;  // run: the programs they name, found on the search path
    std::vector<std::string> hooks;     // run at a commit: the user's own hooks folder
    std::vector<std::string> includes;  // the files its includes name, met or not
    bool signs = false;                 // a commit may be signed with the user's keys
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

bool names_program(const std::string& key) {
    auto has = [&](std::string_view prefix, std::string_view suffix) {
        return key.starts_with(prefix) && key.ends_with(suffix) && key.size() > prefix.size() + suffix.size();
    };
    return has("filter.", ".clean") || has("filter.", ".smudge") || has("filter.", ".process") ||
           has("diff.", ".textconv") || has("diff.", ".command") || has("merge.", ".driver") ||
           key == "diff.external" || key == "core.sshcommand" || key == "core.askpass" || key == "gpg.program" ||
           has("gpg.", ".program");
}

// One `git config --list -z --show-scope --show-origin --includes` of the user's and the
// system's scopes.
UserGit user_git_from(std::string_view listing, const std::string& home) {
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
        if (key == "core.excludesfile" || key == "core.attributesfile") {
            u.files.push_back(expand_home(value, home));
        } else if ((key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path"))) &&
                   !value.empty()) {
            // A conditional include met by no folder at the listing is read in a repository it
            // is met in: the file is the user's all the same.
            std::string path = expand_home(value, home);
            if (path.front() != '/' && !file.empty()) path = (fs::path(file).parent_path() / path).string();
            u.files.push_back(path);
            u.includes.push_back(path);
        } else if (names_program(key)) {
            if (auto p = program_of(value, home)) u.programs.push_back(*p);
            if (key.starts_with("gpg.")) u.signs = true;
        } else if (key == "credential.helper" || (key.starts_with("credential.") && key.ends_with(".helper"))) {
            std::string_view v = value;
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            std::optional<std::string> p;
            if (v.starts_with("!") || v.starts_with("/") || v.starts_with("~")) p = program_of(v, home);
            else if (!v.empty()) p = program_of("git-credential-" + std::string(v), home);
            if (p) u.programs.push_back(*p);
        } else if (key == "core.hookspath" && !value.empty()) {
            u.hooks.push_back(expand_home(value, home));
        } else if (key == "commit.gpgsign" || key == "tag.gpgsign" || key == "user.signingkey" || key == "gpg.format") {
            u.signs = true;
        }
    }
    return u;
}

// What tells that the user's config is unchanged: the files it was read from, as they stand.
std::string signature_of(const std::vector<std::string>& files) {
    std::string sig;
    for (const auto& f : files) {
        struct stat st {};
        sig += f;
        if (::stat(f.c_str(), &st) == 0) {
            sig += ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
                   std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
        }
        sig += '\n';
    }
    return sig;
}

struct GitInstall {
    std::string program;    // the git program started, links resolved
    std::string exec_path;  // its own programs' folder
    std::string prefix;     // the folder it is installed under
};

Status allow_system(Confinement& rules, const GitInstall& git) {
    for (const char* f : kSystemFolders)
        if (Status s = rules.allow_path(f, kConfineRead); !s) return s;
    if (!git.prefix.empty())
        if (Status s = rules.allow_path(git.prefix, kConfineRead); !s) return s;
    if (Status s = rules.allow_path("/dev/null", kConfineDevice); !s) return s;
    // git's temporary files are named from the system's random bytes.
    if (Status s = rules.allow_path("/dev/urandom", kConfineRead); !s) return s;
    if (Status s = rules.allow_program(git.program); !s) return s;
    // git's own programs, which start with the same loader as git itself.
    if (!git.exec_path.empty())
        if (Status s = rules.allow_path(git.exec_path, kConfineExecute); !s) return s;
    return ok_status();
}

Result<platform::RunOutput> run_confined(const GitInstall& git, const std::vector<std::string>& args,
                                         const std::vector<std::string>& readable) {
    auto rules = Confinement::create(false);
    if (!rules) return std::move(rules).take_error();
    if (Status s = allow_system(*rules, git); !s) return std::move(s).take_error();
    for (const auto& r : readable)
        if (Status s = rules->allow_path(r, kConfineRead); !s) return std::move(s).take_error();
    platform::RunOptions opts;
    opts.cwd = "/";
    opts.env = git_child_env();
    // Outside any repository: the user's and the system's scopes only, whatever folder the app
    // itself was started in.
    opts.env["GIT_CEILING_DIRECTORIES"] = "/";
    opts.timeout = std::chrono::minutes(1);
    opts.output_limit = kSmallFile * 256;
    opts.confinement = &*rules;
    return platform::run(git.program, args, opts);
}

std::mutex g_install_mutex;

GitInstall git_install() {
    GitInstall g;
    auto found = platform::find_on_path("git");
    if (!found) return g;
    g.program = canonical_or_empty(found->string());
    if (g.program.empty()) g.program = found->string();
    fs::path bin = fs::path(g.program).parent_path();
    if (bin.filename() == "bin" && bin.has_parent_path() && bin.parent_path() != "/") g.prefix = bin.parent_path();
    static std::map<std::string, std::string> exec_paths;  // by program and signature
    const std::string key = signature_of({g.program});
    std::lock_guard<std::mutex> lk(g_install_mutex);
    auto at = exec_paths.find(key);
    if (at == exec_paths.end()) {
        std::string exec_path;
        auto asked = run_confined(g, {"--exec-path"}, {});
        if (asked && asked->exit_code == 0) {
            exec_path = std::string(utf::trim_white_space(asked->out));
            if (exec_path.empty() || exec_path.find('\n') != std::string::npos || exec_path.front() != '/')
                exec_path.clear();
        }
        at = exec_paths.emplace(key, exec_path).first;
    }
    g.exec_path = at->second;
    return g;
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
    std::string key = git.program + '\n' + home + '\n' + signature_of(watched);
    if (const char* path = std::getenv("PATH")) key += path;
    if (key == last_key) return last;

    // The user's files may be anywhere in the home folder, and include others: the one listing
    // that reads them may read the home folder, and no repository is near it.
    std::vector<std::string> readable = {"/etc"};
    if (!home.empty()) readable.push_back(home);
    UserGit u;
    auto listed =
        run_confined(git, {"config", "--list", "-z", "--show-scope", "--show-origin", "--includes"}, readable);
    if (listed && listed->exit_code == 0) u = user_git_from(listed->out, home);
    // A conditional include no folder met at that listing is met in some repository: what it
    // names, and what it includes in turn, is the user's too.
    for (size_t k = 0; k < u.includes.size() && k < 32; ++k) {
        const std::string f = u.includes[k];
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto more = run_confined(
            git, {"config", "--list", "-z", "--show-scope", "--show-origin", "--includes", "--file", f}, readable);
        if (!more || more->exit_code != 0) continue;
        UserGit m = user_git_from(more->out, home);
        for (auto& x : m.files)
            if (std::find(u.files.begin(), u.files.end(), x) == u.files.end()) u.files.push_back(std::move(x));
        u.programs.insert(u.programs.end(), m.programs.begin(), m.programs.end());
        u.hooks.insert(u.hooks.end(), m.hooks.begin(), m.hooks.end());
        for (auto& x : m.includes)
            if (std::find(u.includes.begin(), u.includes.end(), x) == u.includes.end()) u.includes.push_back(x);
        u.signs = u.signs || m.signs;
    }
    if (!config_home.empty()) u.files.push_back(config_home + "/git");  // ignore, attributes, credentials
    u.files.insert(u.files.end(), places.begin(), places.end());
    last_files = u.files;
    watched = places;
    watched.insert(watched.end(), last_files.begin(), last_files.end());
    last_key = git.program + '\n' + home + '\n' + signature_of(watched);
    if (const char* path = std::getenv("PATH")) last_key += path;
    last = u;
    return u;
}

// ---- The repository the child is pointed at ---------------------------------------------------

// The nearest folder from `folder` up that holds a ".git", as git's discovery finds it.
std::optional<std::string> holder_of(const std::string& folder) {
    fs::path at(folder);
    for (;;) {
        struct stat st {};
        if (::lstat((at / ".git").c_str(), &st) == 0) return at.string();
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

class RepositoryRules {
public:
    RepositoryRules(Confinement& rules, bool writes) : rules_(rules), writes_(writes) {}

    // A folder of the project's own (its work tree, the folder git starts in): read, and
    // written by a call that changes the repository.
    Status tree(const std::string& path) {
        std::string c = canonical_or_empty(path);
        if (c.empty()) return ok_status();
        trees_.push_back(c);
        return grant(c, writes_ ? kConfineRead | kConfineWrite : kConfineRead);
    }

    // A git folder (or a `.git` file naming one) found from the project or set by the app, and the
    // common folder its `commondir` names.
    Status git_folder(const std::string& path, bool writable) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return ok_status();
        std::string dir = path;
        if (S_ISREG(st.st_mode)) {
            auto text = read_small(path);
            if (!text) return ok_status();
            auto named = linked_git_dir(*text, fs::path(path).parent_path().string());
            if (!named) return ok_status();
            dir = *named;
        }
        std::string c = canonical_or_empty(dir);
        if (c.empty()) return ok_status();
        if (Status s = folder_of_git(c, writable); !s) return s;
        if (auto text = read_small(c + "/commondir")) {
            if (auto common = linked_git_dir(*text, c, true)) {
                std::string cc = canonical_or_empty(*common);
                // A linked worktree's own folder lies in its repository's "worktrees": the
                // repository it belongs to is written by its commits.
                bool linked = !cc.empty() && within(c, cc + "/worktrees");
                if (!cc.empty())
                    if (Status s = folder_of_git(cc, writable && linked); !s) return s;
            }
        }
        return ok_status();
    }

    // An object folder and those its alternates name, read only.
    Status objects(const std::string& path, int depth = 0) {
        std::string c = canonical_or_empty(path);
        if (c.empty() || depth > kAlternateDepth) return ok_status();
        if (Status s = outside_or_tree(c, kConfineRead); !s) return s;
        auto text = read_small(c + "/info/alternates");
        if (!text) return ok_status();
        for (const auto& a : alternate_folders(*text, c))
            if (Status s = objects(a, depth + 1); !s) return s;
        return ok_status();
    }

    // A folder outside the project the call writes by the user's wish (a local remote), where it
    // is the user's own.
    Status writable(const std::string& path) {
        std::string c = canonical_or_empty(path);
        if (c.empty() || !owned_folder(c)) return ok_status();
        return grant(c, kConfineRead | kConfineWrite);
    }

    Status held(int fd, unsigned access) { return fd < 0 ? ok_status() : rules_.allow(fd, access); }

    const std::vector<std::string>& git_folders() const { return gits_; }

private:
    Status folder_of_git(const std::string& c, bool writable) {
        gits_.push_back(c);
        return outside_or_tree(c, writable ? kConfineRead | kConfineWrite : kConfineRead);
    }

    // A folder inside a tree is the project's; one outside is granted only where it is the
    // user's own (a repository, an object store), and never written but as its caller asks.
    Status outside_or_tree(const std::string& c, unsigned access) {
        bool inside = false;
        for (const auto& t : trees_) inside = inside || within(c, t);
        if (!inside && !owned_folder(c)) return ok_status();
        return grant(c, access);
    }

    // Opened from "/" with every link on the way refused: the right goes to the folder checked.
    Status grant(const std::string& canonical, unsigned access) {
        auto fd = open_folder_nofollow(canonical);
        if (!fd) return ok_status();  // swapped or gone since: git finds nothing granted there
        return rules_.allow(fd->get(), access);
    }

    Confinement& rules_;
    bool writes_;
    std::vector<std::string> trees_;
    std::vector<std::string> gits_;
};

std::optional<std::string> env_value(const std::map<std::string, std::optional<std::string>>& env, const char* name) {
    auto it = env.find(name);
    if (it == env.end() || !it->second || it->second->empty() || it->second->front() != '/') return std::nullopt;
    return *it->second;
}

}  // namespace

GitCallAccess::GitCallAccess(GitAccess access, std::vector<std::string> writable)
    : before_(t_access), before_writable_(std::move(t_writable)) {
    t_access = access;
    t_writable = std::move(writable);
}

GitCallAccess::~GitCallAccess() {
    t_access = before_;
    t_writable = std::move(before_writable_);
}

void set_repository_programs_kept_for_tests(bool kept) { g_programs_kept.store(kept); }
bool repository_programs_kept_for_tests() { return g_programs_kept.load(); }

Result<std::optional<Confinement>> git_confinement(const GitChild& child) {
    if (platform::confinement_abi() <= 0) return std::optional<Confinement>();
    const GitAccess access = t_access;
    const GitInstall git = git_install();
    if (git.program.empty()) return std::optional<Confinement>();  // no git: the start fails in its words
    const UserGit user = user_git(git);
    const std::string home = home_text();

    auto made = Confinement::create(access == GitAccess::push);
    if (!made) return std::move(made).take_error();
    Confinement& rules = *made;
    if (Status s = allow_system(rules, git); !s) return std::move(s).take_error();
    for (const auto& f : user.files)
        if (Status s = rules.allow_path(f, kConfineRead); !s) return std::move(s).take_error();
    // The user's programs are often scripts of the system's tools, and a commit's or a push's
    // hooks too; the shell git runs a command through is one of them. Whatever starts is held to
    // the same rules as git.
    if (!user.programs.empty() || access != GitAccess::read)
        for (const char* f : kSystemPrograms)
            if (Status s = rules.allow_path(f, kConfineExecute); !s) return std::move(s).take_error();
    for (const auto& p : user.programs)
        if (Status s = rules.allow_program(p); !s) return std::move(s).take_error();

    const bool writes = access == GitAccess::change;
    RepositoryRules repo(rules, writes);
    std::vector<std::string> starts = {child.project};
    if (child.cwd) starts.push_back(*child.cwd);
    if (auto w = env_value(child.env, "GIT_WORK_TREE")) starts.push_back(*w);
    for (const auto& start : starts) {
        std::string c = canonical_or_empty(start);
        if (c.empty()) continue;
        auto holder = holder_of(c);
        if (Status s = repo.tree(holder ? *holder : c); !s) return std::move(s).take_error();
        if (holder)
            if (Status s = repo.git_folder(*holder + "/.git", writes || access == GitAccess::push); !s)
                return std::move(s).take_error();
    }
    if (auto d = env_value(child.env, "GIT_DIR"))
        if (Status s = repo.git_folder(*d, writes); !s) return std::move(s).take_error();
    if (auto i = env_value(child.env, "GIT_INDEX_FILE"))
        if (Status s = repo.git_folder(fs::path(*i).parent_path().string(), writes); !s)
            return std::move(s).take_error();
    if (child.git_folders)
        for (const auto& g : *child.git_folders)
            if (Status s = repo.git_folder(g, false); !s) return std::move(s).take_error();
    std::vector<std::string> object_folders;
    if (auto o = env_value(child.env, "GIT_OBJECT_DIRECTORY")) object_folders.push_back(*o);
    for (const auto& g : repo.git_folders()) object_folders.push_back(g + "/objects");
    for (const auto& o : object_folders)
        if (Status s = repo.objects(o); !s) return std::move(s).take_error();
    if (Status s = repo.held(child.pass_fd, writes ? kConfineRead | kConfineWrite : kConfineRead); !s)
        return std::move(s).take_error();
    if (Status s = repo.held(child.private_fd, kConfineRead | kConfineWrite); !s) return std::move(s).take_error();

    // A clean filter of the user's (git-lfs) keeps what it cleans in the repository's own folder
    // for it.
    if (!user.programs.empty()) {
        for (const auto& g : repo.git_folders()) {
            struct stat st {};
            if (::lstat((g + "/lfs").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                if (Status s = rules.allow_path(g + "/lfs", kConfineRead | kConfineWrite); !s)
                    return std::move(s).take_error();
        }
    }

    if (access != GitAccess::read) {
        // The repository's hooks run as git runs them for a commit or push the user asked for,
        // held to the same rules.
        for (const auto& g : repo.git_folders())
            if (Status s = rules.allow_path(g + "/hooks", kConfineExecute); !s) return std::move(s).take_error();
        for (const auto& h : user.hooks)
            if (Status s = rules.allow_path(h, kConfineExecute); !s) return std::move(s).take_error();
        if (user.signs && !home.empty()) {
            if (Status s = rules.allow_path(home + "/.gnupg", kConfineRead | kConfineWrite); !s)
                return std::move(s).take_error();
            if (Status s = rules.allow_path(home + "/.ssh", kConfineRead); !s) return std::move(s).take_error();
        }
    }
    if (access == GitAccess::push) {
        // The user's transport and credentials: ssh records the hosts it met.
        if (!home.empty()) {
            if (Status s = rules.allow_path(home + "/.ssh", kConfineRead | kConfineWrite); !s)
                return std::move(s).take_error();
            if (Status s = rules.allow_path(home + "/.git-credentials", kConfineRead); !s)
                return std::move(s).take_error();
        }
        for (const char* v : {"GIT_SSH", "GIT_SSH_COMMAND"})
            if (const char* c = std::getenv(v))
                if (auto p = program_of(c, home))
                    if (Status s = rules.allow_program(*p); !s) return std::move(s).take_error();
        for (const auto& w : t_writable)
            if (Status s = repo.writable(w); !s) return std::move(s).take_error();
    }
    return std::optional<Confinement>(std::move(rules));
}

}  // namespace marnel::git
