// get_sessions: the walk of the project folders, and the listing script run inside WSL.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

#include "commands/home/claude_home.hpp"
#include "commands/home/shell_lookup.hpp"
#include "commands/sessions/deletion.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/sessions/store.hpp"
#include "platform/wsl.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/os_error.hpp"
#include "support/project_path.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::sessions {

namespace {

constexpr size_t kMaxRows = 50;

bool equals_or_under(std::string_view p, std::string_view base, char sep) {
    if (p == base) return true;
    return p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == sep;
}

void newest_first(std::vector<SessionSummary>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SessionSummary& a, const SessionSummary& b) { return a.sort_key > b.sort_key; });
}

// The project a folder must belong to: N (the normalised path) and E (its folder name).
struct ProjectFilter {
    std::string n, e;
    bool folder_name_matches(std::string_view name) const { return equals_or_under(name, e, '-'); }
};

bool path_matches(const ProjectFilter& f, std::string_view p) {
    // The recorded path is checked again in its normal form (a link under the project that
    // leads elsewhere does not belong to it).
    return equals_or_under(p, f.n, '/') && equals_or_under(normalize_project_path(p), f.n, '/');
}

// Whether the folder belongs to the project, and its transcripts: the strict index is read only
// when its recorded path could match (a cheap read of the same text gives every path it can be),
// and then keeps only the entries of the transcripts listed.
std::vector<TranscriptFile> listed_if_belongs(ProjectFolder& folder, const ProjectFilter* filter, size_t i) {
    if (filter == nullptr || filter->folder_name_matches(folder.name())) {
        auto files = list_transcripts(folder.path(), i);
        folder.keep_entries_of(files);
        return files;
    }
    const ProjectFilter& f = *filter;
    auto text = read_file(folder.path() / kIndexFileName, kIndexFileLimit);
    bool maybe = equals_or_under(recorded_project_path(nullptr, folder.name()), f.n, '/');
    // An index too large to read may name the project: its sessions are candidates, and the
    // listing answers its error once one of them would be listed.
    if (!text && is_too_large(text.error())) maybe = true;
    if (!maybe && text) {
        LooseOriginalPaths loose = loose_original_paths(*text);
        maybe = loose.unsure;
        for (std::string& p : loose.paths) {
            if (maybe) break;
            std::replace(p.begin(), p.end(), '\\', '/');
            maybe = equals_or_under(p, f.n, '/');
        }
    }
    if (!maybe) return {};
    auto files = list_transcripts(folder.path(), i);
    folder.keep_entries_of(files);
    folder.load(std::move(text));
    if (folder.failure().empty() && !path_matches(f, folder.project_path())) return {};
    return files;
}

Result<std::vector<SessionSummary>> walk(const std::optional<ProjectFilter>& filter) {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    fs::path projects = *home / "projects";
    struct stat pst {};
    if (::stat(projects.c_str(), &pst) != 0) return std::vector<SessionSummary>{};
    std::error_code ec;
    FolderListing it(projects, ec);
    if (ec) return err(error_text(ec));

    std::vector<std::unique_ptr<ProjectFolder>> folders;
    for (; it != FolderListing(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        folders.push_back(std::make_unique<ProjectFolder>(it->path()));
    }

    // The folders are matched and listed side by side; each file's metadata is read once.
    std::vector<std::vector<TranscriptFile>> listed(folders.size());
    in_parallel(folders.size(),
                [&](size_t i) { listed[i] = listed_if_belongs(*folders[i], filter ? &*filter : nullptr, i); });
    std::vector<TranscriptFile> files;
    for (auto& l : listed) std::move(l.begin(), l.end(), std::back_inserter(files));
    std::stable_sort(files.begin(), files.end(),
                     [](const TranscriptFile& a, const TranscriptFile& b) { return a.mtime > b.mtime; });

    // Newest first, only as far as the rows the answer keeps: a file that is no session, or has
    // neither an index entry nor a first prompt, makes no row and the next one is read.
    std::vector<SessionSummary> rows;
    for (TranscriptFile& file : files) {
        if (rows.size() >= kMaxRows) break;
        ProjectFolder& folder = *folders[file.folder];
        folder.load();
        if (!folder.failure().empty()) return err(folder.failure());
        const SessionEntry* entry = folder.entry(file.id);
        TranscriptHead head = read_transcript_head(file.path, entry == nullptr);
        if (!head.session) continue;
        auto heading = session_heading(entry, [&] { return std::move(head.first_prompt); });
        if (!heading) continue;
        SessionSummary row;
        row.title = std::move(heading->title);
        row.firstPrompt = std::move(heading->firstPrompt);
        row.messageCount = heading->messageCount;
        row.id = std::move(file.id);
        row.sort_key = file.mtime;
        row.updatedAt = format_iso_timestamp(row.sort_key);
        row.projectPath = folder.project_path();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string json_text_or_empty(const json::Value& line, const char* key) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const char* const kWslListingScript = R"SCRIPT(
cd "$HOME/.claude/projects" 2>/dev/null || exit 0
for dir in ./*/; do
  [ -d "$dir" ] || continue
  dir_name="${dir#./}"
  dir_name="${dir_name%/}"
  # Read original_path from sessions-index.json
  original_path=""
  if [ -f "${dir}sessions-index.json" ]; then
    original_path=$(grep -o '"originalPath":"[^"]*"' "${dir}sessions-index.json" 2>/dev/null | head -1 | cut -d'"' -f4)
  fi
  for f in "${dir}"*.jsonl; do
    [ -f "$f" ] || continue
    session_id=$(basename -- "$f" .jsonl)
    # Skip agent sessions
    case "$session_id" in agent-*) continue;; esac
    # Check if valid session file (has sessionId field)
    if ! head -10 -- "$f" 2>/dev/null | grep -q '"sessionId"'; then
      continue
    fi
    mtime=$(stat -c %Y -- "$f" 2>/dev/null || echo 0)
    # Get first user prompt
    first_prompt=$(head -100 -- "$f" 2>/dev/null | grep '"type":"user"' | head -1 | sed 's/.*"content":"\([^"]*\)".*/\1/' | head -c 100 | tr -d '\n')
    printf '{"id":"%s","dir":"%s","mtime":%s,"original_path":"%s","first_prompt":"%s"}\n' "$session_id" "$dir_name" "$mtime" "$original_path" "$first_prompt"
  done
done
)SCRIPT";

std::vector<SessionSummary> parse_wsl_listing(std::string_view output) {
    std::string text = utf::lossy_utf8(output);
    std::vector<SessionSummary> rows;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (utf::trim_white_space(line).empty()) continue;
        json::Value v = json::parse_outside(line);
        if (v.is_discarded()) continue;
        if (!v.is_object()) v = json::Value::object();
        std::string id = json_text_or_empty(v, "id");
        std::string dir = json_text_or_empty(v, "dir");
        std::string original = json_text_or_empty(v, "original_path");
        std::string prompt = json_text_or_empty(v, "first_prompt");
        uint64_t mtime = 0;
        if (auto m = v.find("mtime"); m != v.end() && m->is_number_unsigned()) mtime = m->get<uint64_t>();
        SessionSummary row;
        if (!original.empty()) {
            row.projectPath = original;
        } else {
            row.projectPath = dir;
            std::replace(row.projectPath.begin(), row.projectPath.end(), '-', '/');
        }
        if (!prompt.empty()) {
            row.title = truncate_with_ellipsis(prompt, 50);
            row.firstPrompt = prompt;
        } else {
            row.title = id.substr(0, utf::char_offset(id, 8));
        }
        row.id = std::move(id);
        row.sort_key = mtime;
        row.updatedAt = format_iso_timestamp(mtime);
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::vector<SessionSummary>> list_wsl_projects() {
    auto distro = home::load_wsl_distro();
    if (!distro) return err("No WSL distro configured");
    auto r = platform::run_wsl({"-d", *distro, "-e", "sh", "-c", kWslListingScript});
    if (!r) return std::move(r).take_error();
    if (!r->success()) return std::vector<SessionSummary>{};
    // All rows: the caller keeps the requested project's and only then cuts to the newest 50, so
    // a project whose sessions are older than other projects' newest 50 is still listed.
    std::vector<SessionSummary> rows = parse_wsl_listing(r->out);
    newest_first(rows);
    return rows;
}

std::vector<SessionSummary> keep_project_rows(std::vector<SessionSummary> rows,
                                              const std::optional<std::string>& project_path) {
    std::vector<SessionSummary> kept;
    if (!project_path) {
        kept = std::move(rows);
    } else {
        std::string wsl = windows_path_to_wsl(*project_path);
        for (auto& row : rows)
            if (equals_or_under(row.projectPath, wsl, '/') || equals_or_under(row.projectPath, *project_path, '/'))
                kept.push_back(std::move(row));
    }
    if (kept.size() > kMaxRows) kept.resize(kMaxRows);
    return kept;
}

Result<std::vector<SessionSummary>> get_sessions(const std::optional<std::string>& project_path) {
    finish_cut_deletions();
    if (home::is_wsl_default_shell() && home::load_wsl_distro()) {
        auto rows = list_wsl_projects();
        if (rows && !rows->empty()) return keep_project_rows(std::move(*rows), project_path);
    }
    std::optional<ProjectFilter> filter;
    if (project_path) {
        ProjectFilter f;
        f.n = normalize_project_path(*project_path);
        f.e = encode_project_dir_name(f.n);
        filter = std::move(f);
    }
    return walk(filter);
}

}  // namespace marnel::sessions
