// The program's own files (the terminal keeper beside it, the remote page's folder): used only
// when no other user could have put them there or changed them.
#pragma once
#include <filesystem>

#include "support/result.hpp"

namespace marnel::platform {

// Whether a file or folder may be trusted as the program's own, as sshd judges its files: it and
// every folder above it owned by this user or by root, and writable by no one else. A folder
// above it that others may write but whose sticky bit keeps them from renaming or removing what
// is not theirs (such as /tmp) does not count against it. A link is judged by where it leads.
// Answers the path with every link resolved, or an error that names the first path that fails
// and why ("{path} is writable by others", "{path} is owned by another user (uid {n})",
// "{path} cannot be checked: {e}").
Result<std::filesystem::path> trusted_path(const std::filesystem::path& p);

}  // namespace marnel::platform
