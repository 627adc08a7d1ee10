// Read-modify-write of a JSON file that other programs write too (the agent's
// ~/.claude/settings.json, ~/.claude.json, a project's .claude/settings.local.json).
//
//   auto s = shared_json::edit(path, opts, [&](shared_json::Document& doc) -> Result<bool> {
//       doc.set({"statusLine"}, json::Value{{"type", "command"}, {"command", cmd}});
//       return true;  // write; false leaves the file untouched
//   });
//
// What edit() guarantees:
// - Writers are serialised across processes by an flock of the folder that holds the file (the
//   file a link points to): the file itself is replaced by each rename, so a lock on it would
//   stay with the replaced copy, and a folder lock leaves no lock file behind. A program that
//   wants to edit the file alongside the app may take the same lock. An edit waits while the
//   holder shows progress (support/file_lock.hpp), so a large file on a busy machine is not
//   taken for a stuck holder.
// - Programs that know nothing of the lock (the agent rewrites its files whole) are met by a
//   re-read once the new text is written, a look at the file's identity and times after it, and
//   another once the new text is named beside the file, with nothing left but the rename: when
//   the file changed since it was read, the change is made again on what is there now. A write
//   of theirs that lands in the moment between that last look and the rename is still lost;
//   nothing short of their taking the lock closes it. So `change` may run more than once and
//   must decide from the document alone; it must not edit another shared file of the same
//   folder (the lock is held).
// - The text is parsed strictly (one JSON value; comments removed first when asked), as the
//   agent's runtime reads it (json::parse_agent_node); a file that does not parse is never
//   written.
// - The file is written indented by two spaces, every object's keys in ascending byte order
//   (unless the caller gives the layout), no line break at the end. A number the app did not
//   set keeps the digits it was written with (123456789012345678901234567890 stays that, and so
//   does 1e400, beyond the range of a double), and a string holding half a surrogate pair its
//   escapes ("fix \ud83d" stays that); what the app sets is written from its value.
// - The write goes through support/atomic_file.hpp: through links, the mode kept, a file the
//   user may not write refused. The file's folder is held by descriptor from the lock to the
//   rename: the lock, both reads and the write happen in the one folder, whatever is swapped
//   for a link on its path meanwhile.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/file_read.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::shared_json {

namespace fs = std::filesystem;

// Object keys from the top of the document: {"hooks", "Stop"} is doc["hooks"]["Stop"]. A key
// names the members whose key is that one as the agent tells keys apart (json::key_identity):
// "a\ufffd" never names a key holding half a surrogate pair, which only its identity names.
using KeyPath = std::vector<std::string>;

// The document as read, with the caller's changes. A key the file gives twice counts once,
// with its later value, as everywhere the program reads JSON.
class Document {
public:
    explicit Document(json::Node root) : root_(std::move(root)) {}

    const json::Node& root() const { return root_; }
    // True when the document is an object, or null (which edits treat as an empty object).
    bool is_object_or_null() const;

    // The value at `path`; null when a key is missing or a step is not an object.
    const json::Node* find(const KeyPath& path) const;
    // The same as a value tree, for reading and computing (numbers as doubles/integers).
    std::optional<json::Value> get(const KeyPath& path) const;

    // Replaces or inserts the value at `path` (an empty path: the whole document). Missing or
    // null steps become objects; fails, changing nothing, when a step is another kind of value.
    Status set(const KeyPath& path, json::Node value);
    Status set(const KeyPath& path, const json::Value& value) { return set(path, json::to_node(value)); }
    // Removes the key at `path`; false when it was not there.
    bool erase(const KeyPath& path);

    // The file's text for this document.
    std::string text() const { return json::indented_sorted(root_); }

private:
    json::Node root_;
};

enum class Stage {
    Read,   // the file is there but cannot be read (not a regular file, too large, not UTF-8, ...)
    Parse,  // the text is not one JSON value
    Write,  // the file cannot be written (the lock, the temporary file, the rename, a read-only file)
};

struct Options {
    bool strip_comments = false;  // remove // and /* */ comments before parsing
    // A copy of the file as it was is written to this path (with the file's mode) before the
    // file is replaced; a failed copy is logged with `backup_warning` and the write goes on.
    std::optional<fs::path> backup;
    std::string backup_warning = "Warning: Failed to create backup";
    // A larger file is refused at the Read stage, and a change that would make it larger at the
    // Write stage, the file left as it was.
    uint64_t size_limit = kGrowingFileLimit;
    // The mode of a file that edit() creates (a file that holds secrets is made private to the
    // user); none: 0666 less the umask. An existing file always keeps its own mode.
    std::optional<mode_t> new_file_mode;
    // How long another holder of the lock may show no progress before the edit fails (Write
    // stage); none: the span of support/file_lock.hpp's lock_patience(). The edit shows its own
    // progress to those who wait for it between its steps.
    std::optional<std::chrono::milliseconds> lock_wait;
    // A file of a project folder (`path` is this folder joined with the file's place in it):
    // edited only inside this folder, found by descriptor with links followed while they stay
    // inside (support/held_folder.hpp, place_in_project); a file that leads out fails the edit
    // at the Write stage with nothing read or written.
    std::optional<fs::path> inside_project;
    // A file of a folder the caller holds (support/held_folder.hpp): `path` names the file, and
    // its entry of that name in this folder is what is read and written, whatever the path leads
    // to meanwhile; a link there is written through as any file's (from the folder held).
    std::optional<int> in_folder;
    // With `inside_project`: missing folders on the way to the file are made (inside it, before
    // any link), the project folder included.
    bool make_folders = false;
    // The file's text for a document whose layout the caller owns; none: Document::text().
    std::function<std::string(const json::Node&)> text_form;
    // Words an error of the file layer for the caller's users; {e} is the system's text.
    std::function<std::string(Stage, const std::string& e)> wording = [](Stage, const std::string& e) { return e; };
};

// Missing file: `change` starts from an empty object. Answers the first error: `wording` of a
// file error, or the text `change` failed with, unchanged.
Status edit(const fs::path& path, const Options& opts, const std::function<Result<bool>(Document&)>& change);

}  // namespace marnel::shared_json
