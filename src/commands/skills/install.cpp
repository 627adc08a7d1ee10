#include "commands/skills/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/process.hpp"
#include "support/held_folder.hpp"
#include "support/os_error.hpp"
#include "support/utf.hpp"

namespace marnel::skills {

namespace {

constexpr std::string_view kHttps = "https://";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool name_char(char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '-'; }

// A repository or skill name: plain name characters, not "." or "..", not beginning with "-".
bool plain_name(std::string_view s) {
    if (s.empty() || s.size() > 128 || s.front() == '-' || s == "." || s == "..") return false;
    for (char c : s)
        if (!name_char(c)) return false;
    return true;
}

bool plain_repository_path(std::string_view s) {
    if (s.size() > 256) return false;
    size_t parts = 0;
    while (true) {
        size_t slash = s.find('/');
        if (!plain_name(s.substr(0, slash))) return false;
        ++parts;
        if (slash == std::string_view::npos) break;
        s.remove_prefix(slash + 1);
    }
    return parts >= 2;
}

// Letters, digits and - . _ ~ / : @ + only: nothing a command interpreter acts on, no query.
bool plain_https_address(std::string_view s) {
    if (!s.starts_with(kHttps) || s.size() > 2048) return false;
    std::string_view rest = s.substr(kHttps.size());
    if (rest.empty() || !ascii_alnum(rest.front())) return false;
    for (char c : rest)
        if (!(name_char(c) || c == '~' || c == '/' || c == ':' || c == '@' || c == '+')) return false;
    return true;
}

}  // namespace

std::string repository_address(std::string_view source) {
    if (source.starts_with(kHttps)) return std::string(source);
    return std::string(kCodeHostBase) + std::string(source);
}

std::string skill_name_of(std::string_view skill_id) {
    size_t slash = skill_id.rfind('/');
    return std::string(slash == std::string_view::npos ? skill_id : skill_id.substr(slash + 1));
}

std::vector<std::string> installer_args(std::string_view address, std::string_view name, std::string_view scope) {
    std::vector<std::string> a = {"skills",          "add", std::string(address), "--skill",
                                  std::string(name), "-a",  "claude-code",        "-y"};
    if (scope == "global") a.push_back("-g");
    return a;
}

Status check_installer_inputs(std::string_view source, std::string_view name) {
    if (!plain_repository_path(source) && !plain_https_address(source))
        return err("the source is neither an owner/repository path nor an https address of plain characters");
    if (!plain_name(name))
        return err("the skill name must be letters, digits, \".\", \"_\" and \"-\", not beginning with \"-\"");
    return ok_status();
}

std::vector<std::string> windows_npx_candidates(const WindowsEnv& env) {
    const std::string up = env.userprofile.value_or("");
    const std::string pf = env.program_files.value_or("C:\\Program Files");
    return {
        pf + "\\nodejs\\npx.cmd",
        env.appdata.value_or("") + "\\npm\\npx.cmd",
        up + "\\AppData\\Roaming\\nvm\\current\\npx.cmd",
        up + "\\AppData\\Local\\Volta\\bin\\npx.exe",
        up + "\\.volta\\bin\\npx.exe",
        up + "\\AppData\\Local\\fnm_multishells\\current\\npx.cmd",
        up + "\\scoop\\shims\\npx.cmd",
    };
}

Result<std::string> batch_quote(std::string_view arg) {
    if (arg.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return err("batch file arguments are invalid");
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            out.push_back(c);
            continue;
        }
        if (c == '"') {
            // Doubling keeps cmd.exe's quote state in step; the C runtime reads "" as one quote.
            out.append(backslashes, '\\');
            out += "\"\"";
        } else if (c == '%') {
            // %cd:~,% expands to nothing, so "%%cd:~,%" leaves one percent sign and no variable.
            out += "%%cd:~,%";
        } else {
            out.push_back(c);
        }
        backslashes = 0;
    }
    out.append(backslashes, '\\');
    out.push_back('"');
    return out;
}

std::string msvcrt_quote(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(2 * backslashes + 1, '\\');
        else out.append(backslashes, '\\');
        out.push_back(c);
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    return out;
}

Result<WindowsLaunch> windows_npx_launch(const std::vector<std::string>& candidates,
                                         const std::function<bool(const std::string&)>& exists,
                                         const std::vector<std::string>& args) {
    const std::string* found = nullptr;
    for (const auto& c : candidates)
        if (exists(c)) {
            found = &c;
            break;
        }
    auto batch_line = [&](std::string head) -> Result<std::string> {
        for (const auto& a : args) {
            auto q = batch_quote(a);
            if (!q) return q;
            head += " " + *q;
        }
        return head;
    };
    // No AutoRun commands and no delayed expansion, so "!" stays itself.
    const std::string cmd = "cmd.exe /d /v:OFF /C ";
    if (found && found->ends_with(".exe")) {
        std::string line = msvcrt_quote(*found);
        for (const auto& a : args) line += " " + msvcrt_quote(a);
        return WindowsLaunch{*found, line};
    }
    if (found) {
        auto script = batch_quote(*found);
        if (!script) return std::move(script).take_error();
        auto line = batch_line(*script);
        if (!line) return std::move(line).take_error();
        // cmd.exe drops the outer pair of quotes and runs the quoted script with its arguments.
        return WindowsLaunch{"cmd.exe", cmd + "\"" + *line + "\""};
    }
    auto line = batch_line("npx");
    if (!line) return std::move(line).take_error();
    return WindowsLaunch{"cmd.exe", cmd + *line};
}

NpxRun host_npx_run(const std::vector<std::string>& installer, const std::string& folder) {
    NpxRun r;
    r.cwd = "/";
    r.env["MARNEL_SKILLS_DIR"] = folder;
    // The script is fixed text: what comes from the catalogue reaches it only as the values of
    // its variables, never as words of it. INIT_CWD is the folder npm's caller is in, as the
    // installer would see it had npx been started there.
    std::string script = "cd -- \"$MARNEL_SKILLS_DIR\" && export INIT_CWD=\"$PWD\" && exec";
    for (size_t i = 0; i < installer.size(); ++i) {
        std::string var = "MARNEL_SKILLS_ARG_" + std::to_string(i);
        r.env[var] = installer[i];
        script += " \"$" + var + "\"";
    }
    r.args = {"--package=" + installer.front(), "-c", script};
    return r;
}

Status install_skill_from_quorvel(const std::string& source, const std::string& skill_id, const std::string& scope,
                                  const std::optional<std::string>& project_path) {
    const std::string name = skill_name_of(skill_id);
    if (auto ok = check_installer_inputs(source, name); !ok) return err("Failed to execute npx: " + ok.error());
    auto npx = platform::find_on_path("npx");
    if (!npx) return err("Failed to execute npx: " + os_error_text(ENOENT));
    std::string folder;
    if (scope == "project" && project_path) {
        // Taken from the app's own folder, as the child's working directory would have been.
        std::error_code ec;
        folder = std::filesystem::absolute(*project_path, ec).string();
        if (ec) return err("Failed to execute npx: " + os_error_text(ec.value()));
    } else {
        std::error_code ec;
        folder = std::filesystem::current_path(ec).string();
        if (ec) return err("Failed to execute npx: " + os_error_text(ec.value()));
    }
    // A folder the child could not be started in fails the start, as it would without the
    // script in between.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return err("Failed to execute npx: " + os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return err("Failed to execute npx: " + os_error_text(ENOTDIR));
    if (::access(folder.c_str(), X_OK) != 0) return err("Failed to execute npx: " + os_error_text(errno));
    // The installer puts a project's skill in the project's skills folder, following links: one
    // that a cloned repository links out of the project (to the user's own skills, another
    // project's) would take the skill there, over a skill of the same name. Without a project
    // path the project is the folder the app was started in, held to the same rule.
    if (scope == "project") {
        const std::filesystem::path project(folder);
        if (Status inside = check_inside_project(project / ".claude" / "skills", project); !inside)
            return err("Failed to execute npx: " + inside.error());
    }
    NpxRun run = host_npx_run(installer_args(repository_address(source), name, scope), folder);
    platform::RunOptions opts;
    opts.cwd = run.cwd;
    opts.env = run.env;
    // The installer writes the skill's files one by one: the app killed meanwhile must not take
    // it down halfway (on its next line of output to a pipe nobody reads), leaving a skill
    // folder that is listed with part of its files.
    opts.outlives_caller = true;
    auto r = platform::run(npx->string(), run.args, opts);
    if (!r) return err("Failed to execute npx: " + r.error());
    if (r->exit_code == 0) return ok_status();
    return err("Installation failed: " + utf::lossy_utf8(r->err) + "\n" + utf::lossy_utf8(r->out));
}

}  // namespace marnel::skills
