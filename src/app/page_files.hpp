// The page's file access: reading, writing and removing files at paths that have passed the
// permission list's path check (app/page_permissions.hpp). Each function is given the place
// the check resolved, never the page's text: an absolute path that holds no link. A write or a
// removal enters its folders from "/" by name with links refused, so a folder on the way swapped
// for a link since the check fails the call instead of leading it out of the checked tree.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "support/file_read.hpp"
#include "support/result.hpp"

namespace marnel::app::files {

// The page reads small files (settings, status, team records); a larger one is refused.
inline constexpr uint64_t kReadLimit = 16 * kMiB;

// The whole file as bytes: regular files only, up to kReadLimit.
Result<std::string> read(const std::filesystem::path& path);

// Replaces the file with `bytes` as every write of the app does (a temporary file renamed over
// it); the folder must exist, and a link in the file's place is refused.
Status write(const std::filesystem::path& path, std::string_view bytes);

// Removes the entry `name` of the folder `parent` (a resolved folder): a file or link is
// unlinked, a folder removed when empty or, with `recursive`, with everything in it. A link is
// never followed, wherever it lies in the tree.
Status remove(const std::filesystem::path& parent, const std::string& name, bool recursive);

}  // namespace marnel::app::files
