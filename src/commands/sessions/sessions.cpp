#include "commands/sessions/sessions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/home/claude_home.hpp"
#include "commands/sessions/deletion.hpp"
#include "commands/sessions/store.hpp"
#include "support/fd.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/held_folder.hpp"
#include "support/os_error.hpp"
#include "support/step_points.hpp"
#include "support/text.hpp"

namespace marnel::sessions {

namespace {

bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Calls `visit` for each project folder in listing order until it answers true. Fails with the
// system's text when `projects` cannot be listed.
template <class Visit>
Status each_project_folder(const fs::path& projects, Visit visit) {
    std::error_code ec;
    FolderListing it(projects, ec);
    if (ec) return err(error_text(ec));
    for (; it != FolderListing(); it.increment(ec)) {
        if (ec) break;
        fs::path folder = it->path();
        if (!is_dir(folder)) continue;
        if (visit(folder)) break;
    }
    return ok_status();
}

// A deletion cut short that no record tells of (one made without a writable ~/.marnel, or by an
// older version of the app) may have left an index entry: the next deletion of the id removes it
// wherever no transcript of the id is left beside it.
void finish_cut_deletion(int held_projects, const fs::path& projects, const std::string& id) {
    const std::string file = id + ".jsonl";
    (void)each_project_folder(projects, [&](const fs::path& f) {
        auto index = read_usable_index(f);
        if (!index || index->find(id) == nullptr) return false;
        Fd d = enter_folder(held_projects, f.filename().string(), Hold::Listing);
        struct stat st {};
        if (d && ::fstatat(d.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            remove_index_entries(d.get(), f, id);
        return false;
    });
}

}  // namespace

Result<std::optional<std::string>> get_last_message(const std::string& session_id) {
    using Answer = std::optional<std::string>;
    if (!is_plain_file_name(session_id)) return Answer{};
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    fs::path projects = *home / "projects";
    std::optional<fs::path> transcript;
    Status listed = each_project_folder(projects, [&](const fs::path& folder) {
        fs::path f = folder / (session_id + ".jsonl");
        if (!path_exists(f)) return false;
        transcript = f;
        return true;
    });
    if (!listed || !transcript) return Answer{};
    return last_reply_in_tail(*transcript, 100);
}

Result<ResumeSessionResult> resume_session(const std::string& session_id) {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    finish_cut_deletions();
    fs::path projects = *home / "projects";
    ResumeSessionResult r{session_id, std::nullopt, {"--resume", session_id}};
    if (!path_exists(projects)) return r;
    Status too_large = ok_status();
    Status listed = each_project_folder(projects, [&](const fs::path& folder) {
        auto index = read_index(folder);
        if (!index) {
            too_large = err(index.error());  // it may hold the session
            return true;
        }
        if (!*index) return false;
        const SessionEntry* e = (*index)->find(session_id);
        if (e == nullptr) return false;
        std::string p = e->projectPath;
        for (char& c : p)
            if (c == '\\') c = '/';
        r.projectPath = std::move(p);
        return true;
    });
    if (!listed) return std::move(listed).take_error();
    if (!too_large) return std::move(too_large).take_error();
    return r;
}

Status delete_session(const std::string& session_id) {
    if (!is_plain_file_name(session_id)) return err("Session not found: " + session_id);
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    finish_cut_deletions();
    fs::path projects = *home / "projects";
    if (!path_exists(projects)) return err("No sessions found");
    // The transcript is found and removed in the one project folder held, entered from the
    // projects folder with links refused, so a folder swapped for a link between the two never
    // leads the removal out of the store.
    auto held_projects = open_folder(projects);
    if (!held_projects) return err(held_projects.error());
    const std::string file = session_id + ".jsonl";
    std::optional<fs::path> folder;
    Fd held;
    Status listed = each_project_folder(projects, [&](const fs::path& f) {
        Fd d = enter_folder(held_projects->get(), f.filename().string(), Hold::Listing);
        struct stat st {};
        if (!d || ::fstatat(d.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        folder = f;
        held = std::move(d);
        return true;
    });
    if (!listed) return listed;
    if (!folder) {
        finish_cut_deletion(held_projects->get(), projects, session_id);
        return err("Session not found: " + session_id);
    }
    // An index too large to read could not lose the entry: the session is kept whole.
    struct stat index {};
    if (::fstatat(held.get(), kIndexFileName, &index, 0) == 0 && static_cast<uint64_t>(index.st_size) > kIndexFileLimit)
        return err(too_large_text(*folder / kIndexFileName, static_cast<uint64_t>(index.st_size), kIndexFileLimit));
    DeletionRecord record(held.get(), session_id);
    steps::reached("deletion recorded, transcript still there");
    if (::unlinkat(held.get(), file.c_str(), 0) != 0)
        return err("Failed to delete session file: " + os_error_text(errno));
    steps::reached("transcript removed, index entry not yet");
    remove_index_entries(held.get(), *folder, session_id);
    steps::reached("index entry removed, record not yet");
    return ok_status();
}

namespace {

namespace arg = commands::arg;

// Written straight from the rows: a first prompt of hundreds of megabytes is copied once, into
// the answer, not into a tree of every value first.
commands::Written<std::vector<SessionSummary>> sessions_written(const std::optional<std::string>& project_path) {
    return {get_sessions(project_path)};
}

Status search_to(const std::optional<std::string>& query, const std::optional<rec::Count>& limit,
                 const commands::Sink<SessionSearchResult>& hits) {
    return search_sessions(query, limit ? limit->n : 20, [&](const SessionSearchResult& r) { hits.send(r); });
}

const commands::CommandEntry kCommands[] = {
    commands::bind<&sessions_written>("get_sessions", arg::opt_path("projectPath")).remote(),
    commands::bind<&search_to>("search_sessions", arg::opt_text("query"), arg::optional<rec::Count>("limit"),
                               arg::channel_of<SessionSearchResult>("onResult")),
    commands::bind<&get_last_message>("get_last_message", arg::text("sessionId")),
    commands::bind<&resume_session>("resume_session", arg::program_text("sessionId")).remote(),
    commands::bind<&delete_session>("delete_session", arg::text("sessionId")).remote(),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::sessions
