// The agent's session files as the session store reads them: project folders under the Claude
// home's `projects` folder, their `sessions-index.json`, and the transcripts' first lines.
// Also used by the terminals (finding a working directory's project folder).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/file_read.hpp"
#include "support/result.hpp"

namespace marnel::sessions {

namespace fs = std::filesystem;

inline constexpr const char* kIndexFileName = "sessions-index.json";
// A sessions-index.json is read up to this size: the agent keeps every session of a project in
// it, and tens of thousands of sessions with long first prompts come to hundreds of megabytes.
inline constexpr uint64_t kIndexFileLimit = kGrowingFileLimit;

struct SessionEntry {
    std::string sessionId;
    std::string fullPath;
    std::optional<std::string> firstPrompt;
    std::optional<std::string> summary;
    std::optional<uint32_t> messageCount;
    std::optional<std::string> created;
    std::optional<std::string> modified;
    std::string projectPath;
};

struct SessionsIndex {
    uint32_t version = 0;
    std::vector<SessionEntry> entries;
    std::string originalPath;

    // The first entry whose sessionId is exactly `id`, or null.
    const SessionEntry* find(std::string_view id) const;
};

// The usable index: the whole text parses as a SessionsIndex with every required key of the
// index and of each entry present and of its type. Anything else is no index.
std::optional<SessionsIndex> parse_sessions_index(std::string_view text);
// Reads `<folder>/sessions-index.json` afresh; a missing, unreadable or malformed file is none.
std::optional<SessionsIndex> read_usable_index(const fs::path& folder);
// The same, except that an index too large to read fails with the error that names it: what it
// says of its sessions is there, and none would say it is not.
Result<std::optional<SessionsIndex>> read_index(const fs::path& folder);

// The project path a folder stands for: the index's originalPath with "\" turned into "/", or
// without an index the folder's name decoded (a name that is not UTF-8 counts as empty).
std::string recorded_project_path(const SessionsIndex* index, std::string_view folder_name);

// The name checks a folder walk applies to an entry: extension exactly "jsonl", a UTF-8 stem
// that does not begin with "agent-". Gives the stem (the session id). The caller checks that the
// entry is not a directory.
std::optional<std::string> transcript_session_id(const fs::path& entry);

// The session-file test: one of the first 10 lines is a JSON object with a `sessionId` member.
bool is_session_transcript(const fs::path& transcript);

// The first user prompt among the first 100 lines, exactly as stored; none when there is none.
std::optional<std::string> read_first_prompt(const fs::path& transcript);

// is_session_transcript and, when `want_prompt`, read_first_prompt in one reading of the file,
// for a path the caller has just seen to be a regular file.
struct TranscriptHead {
    bool session = false;
    std::optional<std::string> first_prompt;  // only with want_prompt
};
TranscriptHead read_transcript_head(const fs::path& transcript, bool want_prompt);

// What a listed session shows of itself: with an index entry, the title from its summary, else
// its first prompt, else "Untitled session" (cut to 50 characters), and the entry's first prompt
// and message count; without one, the title from the first prompt `prompt` gives, which is asked
// only then. None when there is neither: such a session is not listed.
struct SessionHeading {
    std::string title;
    std::optional<std::string> firstPrompt;
    std::optional<uint32_t> messageCount;
};
std::optional<SessionHeading> session_heading(const SessionEntry* entry,
                                              const std::function<std::optional<std::string>()>& prompt);

// The texts a folder's recorded project path can be when its index turns out usable: every
// top-level `originalPath` string of the index text, read without the strict index's checks.
// `unsure` when the text is not plainly a JSON object (then only the strict read tells). The
// text gets room for the reader's padding.
struct LooseOriginalPaths {
    bool unsure = false;
    std::vector<std::string> paths;
};
LooseOriginalPaths loose_original_paths(std::string& index_text);

// A transcript of a project folder (folders[folder]): a directory entry that passes the name
// checks and is not a directory, with its modification time in seconds (0 when it cannot be read
// or lies before 1970), and whether the listing saw a regular file there (a reader may then open
// it without looking again).
struct TranscriptFile {
    fs::path path;
    std::string id;
    uint64_t mtime = 0;
    size_t folder = 0;
    bool regular = false;
};

// A project folder under `projects` as the listing and the search read it. Its index is read on
// first use, once, also when several threads ask at once.
class ProjectFolder {
public:
    explicit ProjectFolder(fs::path path);
    const fs::path& path() const { return path_; }
    // The folder's name as UTF-8 text; empty when the name is not UTF-8.
    const std::string& name() const { return name_; }
    // Reads the index; or takes `index_text`, the caller's reading of the folder's
    // sessions-index.json (its text, or why it could not be read).
    void load();
    void load(Result<std::string> index_text);
    // Before load(): of the index's entries only those of these transcripts are kept (each entry
    // is still checked), so an index of a hundred thousand sessions costs the few the caller
    // shows. Without it every entry is kept.
    void keep_entries_of(const std::vector<TranscriptFile>& files);
    // After load(): the error of an index too large to read, empty for any other. A caller
    // answers it rather than show the folder's sessions without what their index says of them.
    const std::string& failure() const { return failure_; }
    // After load(): the recorded project path, and a session's index entry (the first of its id).
    const std::string& project_path() const { return project_path_; }
    const SessionEntry* entry(std::string_view id) const;

private:
    void take(Result<std::string> index_text);
    void take(std::optional<SessionsIndex> index);

    fs::path path_;
    std::string name_;
    // Not std::call_once: memory that runs out while the index is read is thrown through it, and
    // glibc's once needs memory of its own to pass an exception on, without which it aborts.
    std::mutex load_m_;
    bool loaded_ = false;
    bool keep_some_ = false;
    std::unordered_set<std::string> wanted_;
    std::optional<SessionsIndex> index_;
    std::string failure_;
    std::string project_path_;
    std::unordered_map<std::string_view, const SessionEntry*> entries_;
};

// The folder's transcripts in listing order; none when it cannot be listed.
std::vector<TranscriptFile> list_transcripts(const fs::path& folder, size_t folder_index);

// How many threads work through `jobs` files: as many as the processors this process may run on,
// at most 8, at least 1.
size_t worker_count(size_t jobs);

// Runs `job(i)` for every i below `n` on worker_count(n) threads, this one among them. A thread
// the system does not start (memory that ran out, a thread limit) leaves its share to the others.
// The first job that throws stops the rest, and what it threw is thrown here once every thread
// has ended: out of a thread of its own it would end the process.
void in_parallel(size_t n, const std::function<void(size_t)>& job);

// The last assistant text among the lines (trimmed, cut to 100 characters), or none.
std::optional<std::string> last_assistant_reply(const std::vector<std::string>& lines);

// last_assistant_reply of read_last_lines(path, n), without holding lines that cannot be the
// reply: a transcript whose last line is many megabytes of tool output costs only its reading.
// Fails as read_last_lines does.
Result<std::optional<std::string>> last_reply_in_tail(const fs::path& transcript, size_t n);

// The `message`.`model` string of the last line among read_last_lines(path, n) that has one, read
// the same way: lines past the tail reader's hold are streamed, never held whole. Fails as
// read_last_lines does.
Result<std::optional<std::string>> last_model_in_tail(const fs::path& transcript, size_t n);

// False only for a line that cannot hold `word` (ASCII letters), written plainly or with some of
// its letters escaped, in a name or a value: a quick test before parsing.
bool may_name(std::string_view line, std::string_view word);
// False only for a line that cannot hold the role "assistant".
bool may_name_assistant(std::string_view line);

// The WSL form of a Windows path: "C:\work" -> "/mnt/c/work"; other texts get "/" for "\".
std::string windows_path_to_wsl(std::string_view path);

// The top-level `originalPath` text of `<folder>/sessions-index.json` read as any JSON document
// the store takes (not the strict index), or none when the file is missing, unreadable, not JSON
// or lacks it.
std::optional<std::string> read_index_original_path(const fs::path& folder);

// The project folder of a working directory under `projects`: the entry named `wanted_name`
// (names compared after invalid UTF-8 is replaced); else the first entry, in listing order, whose
// index originalPath, after `normalize`, equals `normalized_dir` or is a parent of it. None when
// `projects` cannot be listed or nothing matches.
std::optional<fs::path> find_project_folder(const fs::path& projects, std::string_view wanted_name,
                                            std::string_view normalized_dir,
                                            const std::function<std::string(std::string_view)>& normalize);

}  // namespace marnel::sessions
