#include "commands/git/git_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "commands/git/read.hpp"
#include "commands/git/runner.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace fs = std::filesystem;
using platform::Confinement;
using platform::kConfineDevice;
using platform::kConfineExecute;
using platform::kConfineRead;

namespace {

// The system's own folders: git's libraries, locale, certificates, the user database. No
// repository can move them, and nothing in them is the user's.
constexpr const char* kSystemFolders[] = {"/usr", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin", "/etc"};

constexpr size_t kOwnOutput = 16 * 1024 * 1024;

std::string canonical_or_empty(const std::string& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    return ec ? std::string() : c.string();
}

std::mutex g_install_mutex;

}  // namespace

std::string files_signature(const std::vector<std::string>& files) {
    std::string sig;
    for (const auto& f : files) {
        struct stat st {};
        sig += f;
        if (::stat(f.c_str(), &st) == 0) {
            sig += ':' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                   std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                   std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(st.st_ctim.tv_sec) + '.' +
                   std::to_string(st.st_ctim.tv_nsec);
        }
        sig += '\n';
    }
    return sig;
}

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

Result<platform::RunOutput> run_own_git(const GitInstall& git, const std::vector<std::string>& args,
                                        const std::vector<std::string>& readable) {
    std::optional<Confinement> rules;
    if (platform::confinement_abi() > 0) {
        auto made = Confinement::create(false);
        if (!made) return std::move(made).take_error();
        rules.emplace(std::move(*made));
        if (Status s = allow_system(*rules, git); !s) return std::move(s).take_error();
        for (const auto& r : readable)
            if (Status s = rules->allow_path(r, kConfineRead); !s) return std::move(s).take_error();
    }
    platform::RunOptions opts;
    opts.cwd = "/";
    opts.env = git_child_env();
    // Outside any repository: the user's and the system's scopes only, whatever folder the app
    // itself was started in.
    opts.env["GIT_CEILING_DIRECTORIES"] = "/";
    // These calls answer at once from any git; one that hangs must not hold a read past its own
    // limit, and the install's probe holds every other caller while it waits.
    opts.timeout = std::min<std::chrono::milliseconds>(std::chrono::minutes(1), read_limits().time);
    opts.output_limit = kOwnOutput;
    if (uint64_t memory = read_limits().memory) opts.memory_limit = memory;
    opts.dies_with_app = true;
    if (rules) opts.confinement = &*rules;
    return platform::run(git.program, args, opts);
}

GitInstall git_install() {
    GitInstall g;
    auto found = platform::find_on_path("git");
    if (!found) return g;
    g.program = canonical_or_empty(found->string());
    if (g.program.empty()) g.program = found->string();
    fs::path bin = fs::path(g.program).parent_path();
    if (bin.filename() == "bin" && bin.has_parent_path() && bin.parent_path() != "/") g.prefix = bin.parent_path();
    static std::map<std::string, std::string> exec_paths;  // by program and signature
    const std::string key = files_signature({g.program});
    std::lock_guard<std::mutex> lk(g_install_mutex);
    auto at = exec_paths.find(key);
    if (at == exec_paths.end()) {
        std::string exec_path;
        auto asked = run_own_git(g, {"--exec-path"}, {});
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

}  // namespace marnel::git
