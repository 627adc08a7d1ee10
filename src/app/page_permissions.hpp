// The page's permission list: which operations of which platform service the window "main"
// may call, and which paths the file operations may reach. The app's own commands are not on
// it; every one of them is open to the page.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace marnel::app::perm {

struct Grant {
    std::string_view service;
    std::string_view operation;
};

// Every granted operation (all for the window "main").
std::span<const Grant> grants();

bool operation_allowed(std::string_view window, std::string_view service, std::string_view operation);

// The path with "." and ".." folded and every symbolic link followed as far as the path exists;
// none when a link on the way cannot be followed (it leads nowhere, or in a circle).
std::optional<std::filesystem::path> resolve(const std::filesystem::path& p);

// A path for a file operation, after normalising it (an absolute path, "." and ".." folded,
// symbolic links followed as far as the path exists): allowed when it lies inside one of the
// operation's trees both as written and where its links lead. A relative path, one holding a
// NUL byte and one through a link that leads nowhere are never allowed.
bool path_allowed(std::string_view operation, std::string_view path, const std::filesystem::path& home);
// The same check; when allowed, the place the path leads to (folded, links resolved), which is
// what the operation must act on: the text it was given may resolve differently later.
std::optional<std::filesystem::path> scoped_path(std::string_view operation, std::string_view path,
                                                 const std::filesystem::path& home);

// Both checks for one call; the error names the operation or the refused path.
Status check(std::string_view window, std::string_view service, std::string_view operation,
             const std::optional<std::string>& path, const std::filesystem::path& home);

}  // namespace marnel::app::perm
