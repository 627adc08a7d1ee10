#include "commands/skills/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "commands/home/claude_home.hpp"
#include "commands/skills/agents.hpp"
#include "commands/skills/front_matter.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/os_error.hpp"
#include "support/removal.hpp"
#include "support/utf.hpp"

namespace marnel::skills {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return utf::lossy_utf8(p.native()); }

}  // namespace

namespace {

// The scan of a skills folder read at `read_from` (the folder itself or a path through its held
// descriptor), each skill's path shown below `shown`.
std::vector<SkillInfo> scan(const fs::path& read_from, const fs::path& shown, std::string_view scope) {
    std::vector<SkillInfo> out;
    std::error_code ec;
    if (!fs::exists(read_from, ec)) return out;
    FolderListing it(read_from, ec), end;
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
        s.path = path_text(shown / entry.filename());
        if (auto text = read_text_file(skill_file, kSkillFileLimit)) {
            FrontMatter fm = read_front_matter(*text);
            if (fm.name) s.name = *fm.name;
            if (fm.description) s.description = *fm.description;
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

std::vector<SkillInfo> scan_skill_dirs(const fs::path& folder, std::string_view scope) {
    return scan(folder, folder, scope);
}

std::string project_skills_folder(std::string_view project_path) {
    return skills::agents::join_path_text(project_path, ".claude/skills");
}

Result<std::vector<SkillInfo>> get_skills(const std::optional<std::string>& project_path) {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    std::vector<SkillInfo> out = scan_skill_dirs(*home / "skills", "global");
    if (!project_path) return out;
    // The project's skills are those of a skills folder inside it, links followed: a cloned
    // repository may link its skills folder to the user's own or to another project's, whose
    // skills are not this project's. The folder is listed through the descriptor it was found by.
    const fs::path folder = project_skills_folder(*project_path);
    auto held = folder_in_project(fs::path(*project_path), folder);
    if (!held || !*held) return out;
    auto project = scan(path_through((*held)->get()), folder, "project");
    out.insert(out.end(), std::make_move_iterator(project.begin()), std::make_move_iterator(project.end()));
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

// The project a path's text names: the folder before the last `.claude/skills` or
// `.agents/skills` among the folders on the way to the entry, the one the listing joined to the
// project's path, and that project's skills folder of the pair. A project may lie inside
// another's skills folder, or inside the user's own (a skill repository cloned there to work on
// it), or be the user's skills folder itself: its skills are still its own, judged inside it,
// never as the user's. None when there is no such pair.
struct NamedProject {
    fs::path project;
    fs::path skills;
};

std::optional<NamedProject> named_project(const std::string& path) {
    std::vector<fs::path> steps;
    for (const auto& part : fs::path(path))
        if (!part.empty() && part != ".") steps.push_back(part);
    for (size_t k = steps.size() < 2 ? 0 : steps.size() - 2; k-- > 0;) {
        if (steps[k + 1] != "skills" || (steps[k] != ".claude" && steps[k] != ".agents")) continue;
        NamedProject named;
        for (size_t j = 0; j < k; ++j) named.project /= steps[j];
        named.skills = named.project / steps[k] / steps[k + 1];
        return named;
    }
    return std::nullopt;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The folder that holds the entry to remove, held, and the entry's name in it.
struct Held {
    Fd folder;
    std::string name;
    bool below_user_skills = false;
    bool project_skill = false;  // an entry of the project's skills folder as the listing finds it
};

// A skill of the user's own skills folder, or one named by no project: the folder that holds it
// as the path resolves, entered from "/" with links refused, so what is checked below is where
// the removal happens, even when a folder on the way is swapped for a link meanwhile.
Result<Held> hold_resolved(const std::string& path, const std::optional<struct stat>& user_skills) {
    auto loc = locate(path);
    if (!loc) return err("Invalid path '" + path + "': " + loc.error());
    Held h;
    h.name = loc->name;
    auto parent = open_folder_nofollow(loc->parent, [&](int fd) {
        if (user_skills && same_file(fd, *user_skills)) h.below_user_skills = true;
    });
    if (!parent) return err("Invalid path '" + path + "': " + parent.error());
    h.folder = std::move(parent).value();
    return h;
}

// A skill of a project's skills folder: found by descriptor from the project folder down, links
// followed only while they stay inside the project, as the project's settings files are; the
// skill's own name is not followed. A skills folder (or .claude folder) that a repository links
// to the user's own skills or to another project's leads outside and is refused in the words of
// the settings writers. What is removed is an entry of the very folder the listing reads as the
// project's skills folder, never the project folder itself: a skills folder that a pull turns
// into a link to `..` would otherwise hand the project's own `src` to a removal of a skill listed
// as `src` before.
Result<Held> hold_in_project(const std::string& path, const NamedProject& named) {
    auto place = entry_in_project(named.project, path);
    if (!place) {
        if (place.error().find(kLeadsOutside) != std::string::npos) return std::move(place).take_error();
        return err("Invalid path '" + path + "': " + place.error());
    }
    if (!*place) return err("Invalid path '" + path + "': " + os_error_text(ENOENT));
    Held h{std::move((*place)->folder), std::move((*place)->name)};
    struct stat st {};
    if (::fstatat(h.folder.get(), h.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return err("Invalid path '" + path + "': " + os_error_text(errno));
    auto skills = folder_in_project(named.project, named.skills);
    if (!skills) return std::move(skills).take_error();
    if (*skills && ::fstat((*skills)->get(), &st) == 0 && same_file(h.folder.get(), st)) h.project_skill = true;
    return h;
}

}  // namespace

Status uninstall_skill_by_path(const std::string& path) {
    // The system would cut the path at a NUL byte, so the path judged would not be the one used.
    if (path.find('\0') != std::string::npos) return err("Invalid path '" + path + "': path holds a NUL character");
    // A removal cut short (a kill) is finished first, also when this path has gone with it.
    clear_cut_removals();
    auto home = user_home_dir();
    // The user's skills folder as the user's own links lead to it (dotfiles may hold it).
    std::optional<struct stat> user_skills;
    struct stat st {};
    if (home && ::stat((*home / ".claude" / "skills").c_str(), &st) == 0) user_skills = st;
    // The user's own skills are reached as their links lead; those of any other project only
    // inside that project, and only as the listing shows them.
    const auto named = named_project(path);
    const bool in_project =
        named && !(home && same_folder(named->project.empty() ? fs::path(".") : named->project, *home));
    auto held = in_project ? hold_in_project(path, *named) : hold_resolved(path, user_skills);
    if (!held) return std::move(held).take_error();
    if (!home) return err(kNoHome);
    const int folder = held->folder.get();
    const char* name = held->name.c_str();
    const bool allowed =
        !held->name.empty() &&
        (in_project ? held->project_skill : held->below_user_skills || inside_skills_folder(held_path(folder)));
    if (!allowed) return err("Security error: Cannot delete path outside of skills directories: " + path);
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return err("Skill path does not exist: " + path);
    // A link counts as a skill when it leads to a folder; only the link goes.
    bool is_dir =
        S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && ::fstatat(folder, name, &st, 0) == 0 && S_ISDIR(st.st_mode));
    if (!is_dir) return err("Path is not a directory (refusing to delete): " + path);
    // Moved out of the skills folder first: a removal cut short never leaves a skill listed with
    // part of its files gone.
    auto removed = remove_tree_whole(folder, held->name);
    if (!removed) return err("Failed to remove skill directory: " + removed.error());
    return ok_status();
}

}  // namespace marnel::skills
