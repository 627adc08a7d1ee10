#include "commands/skills/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "commands/home/claude_home.hpp"
#include "commands/skills/agents.hpp"
#include "commands/skills/front_matter.hpp"
#include "platform/remove_tree.hpp"
#include "support/file_read.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/os_error.hpp"
#include "support/utf.hpp"

namespace marnel::skills {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return utf::lossy_utf8(p.native()); }

}  // namespace

std::vector<SkillInfo> scan_skill_dirs(const fs::path& folder, std::string_view scope) {
    std::vector<SkillInfo> out;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        std::error_code e2;
        if (!fs::is_directory(entry, e2)) continue;
        const fs::path skill_file = entry / "SKILL.md";
        if (!fs::exists(skill_file, e2)) continue;
        SkillInfo s;
        s.name = path_text(entry.filename());
        s.scope = std::string(scope);
        s.path = path_text(entry);
        if (auto text = read_text_file(skill_file, kSkillFileLimit)) {
            FrontMatter fm = read_front_matter(*text);
            if (fm.name) s.name = *fm.name;
            if (fm.description) s.description = *fm.description;
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::string project_skills_folder(std::string_view project_path) {
    return skills::agents::join_path_text(project_path, ".claude/skills");
}

Result<std::vector<SkillInfo>> get_skills(const std::optional<std::string>& project_path) {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    std::vector<SkillInfo> out = scan_skill_dirs(*home / "skills", "global");
    if (project_path) {
        auto project = scan_skill_dirs(project_skills_folder(*project_path), "project");
        out.insert(out.end(), std::make_move_iterator(project.begin()), std::make_move_iterator(project.end()));
    }
    return out;
}

std::vector<SkillInfo> get_available_skills() {
    SkillInfo s;
    s.name = "code-review";
    s.description = "Automated code review";
    s.scope = "global";
    s.installed = false;
    s.repository = "anthropic/official";
    s.rating = 4.8;
    s.downloads = 1200;
    return {s};
}

namespace {

// The folder that holds the named entry, resolved, and the entry's own name unresolved, so a
// skill that is a link is judged and removed as the link. A path ending in "." or ".." has no
// entry name of its own and is resolved whole.
struct Located {
    fs::path parent;
    std::string name;
};

Result<Located> locate(const std::string& path) {
    if (path.find('\0') != std::string::npos) return err("path holds a NUL character");
    if (path.empty()) return err(os_error_text(ENOENT));
    fs::path p(path);
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    const std::string last = p.filename().native();
    std::error_code ec;
    if (last.empty() || last == "." || last == "..") {
        fs::path c = fs::canonical(p, ec);
        if (ec) return err(error_text(ec));
        return Located{c.parent_path(), c.filename().native()};
    }
    fs::path parent = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
    if (ec) return err(error_text(ec));
    struct stat st {};
    if (::lstat((parent / last).c_str(), &st) != 0) return err(os_error_text(errno));
    return Located{parent, last};
}

// Some component pair of the folder chain is `.claude/skills` or `.agents/skills`.
bool inside_skills_folder(const fs::path& parent) {
    fs::path prev;
    for (const auto& c : parent) {
        if (c == "skills" && (prev == ".claude" || prev == ".agents")) return true;
        prev = c;
    }
    return false;
}

}  // namespace

Status uninstall_skill_by_path(const std::string& path) {
    auto loc = locate(path);
    if (!loc) return err("Invalid path '" + path + "': " + loc.error());
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    // The user's skills folder as the user's own links lead to it (dotfiles may hold it).
    struct stat user_skills {};
    const bool have_user_skills = ::stat((*home / ".claude" / "skills").c_str(), &user_skills) == 0;
    // Every folder on the way to the skill's is entered by its name in the one before, links
    // refused, and the last one held: what is checked below is where the removal happens, even
    // when a folder on the way is swapped for a link meanwhile.
    bool below_user_skills = false;
    auto parent = open_folder_nofollow(loc->parent, [&](int fd) {
        if (have_user_skills && same_file(fd, user_skills)) below_user_skills = true;
    });
    if (!parent) return err("Invalid path '" + path + "': " + parent.error());
    bool allowed = !loc->name.empty() && (below_user_skills || inside_skills_folder(loc->parent));
    if (!allowed) return err("Security error: Cannot delete path outside of skills directories: " + path);
    const int folder = parent->get();
    const char* name = loc->name.c_str();
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return err("Skill path does not exist: " + path);
    // A link counts as a skill when it leads to a folder; only the link goes.
    bool is_dir =
        S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && ::fstatat(folder, name, &st, 0) == 0 && S_ISDIR(st.st_mode));
    if (!is_dir) return err("Path is not a directory (refusing to delete): " + path);
    auto removed = platform::remove_tree_nofollow_at(folder, loc->name);
    if (!removed) return err("Failed to remove skill directory: " + removed.error());
    return ok_status();
}

}  // namespace marnel::skills
