// A session's deletion is two steps: its transcript, then its entry in the folder's
// sessions-index.json. The deletion is recorded in ~/.marnel/deleting from before the first step
// to after the last, so one cut short between them (a kill, a crash) is finished by the next
// call that reads an index: the entry of a transcript that went is removed, and a resume of the
// id no longer answers its project.
#pragma once
#include <filesystem>
#include <string>

namespace marnel::sessions {

// The record of one deletion of `id` in the held project folder `folder`, dropped when it goes
// out of scope. Without a writable ~/.marnel the deletion goes on unrecorded.
class DeletionRecord {
public:
    DeletionRecord(int folder, const std::string& id);
    ~DeletionRecord();
    DeletionRecord(const DeletionRecord&) = delete;
    DeletionRecord& operator=(const DeletionRecord&) = delete;

private:
    std::string name_;
};

// Removes every entry of `id` from the index of the held project folder (shown as `folder`),
// best effort: the agent rewrites the same file, so the edit is locked and made again when the
// file changed meanwhile, and failures (memory that runs out on a large index included) leave
// the index as it was.
void remove_index_entries(int held, const std::filesystem::path& folder, const std::string& id) noexcept;

// Finishes the deletions that processes now gone left cut short; every reader of the indexes
// calls it first.
void finish_cut_deletions();

}  // namespace marnel::sessions
