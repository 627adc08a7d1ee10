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

// A path for a file operation, after normalising it (an absolute path, "." and ".." folded,
// symbolic links followed as far as the path exists): allowed when it lies inside one of the
// operation's trees. A relative path is never allowed.
bool path_allowed(std::string_view operation, std::string_view path, const std::filesystem::path& home);

// Both checks for one call; the error names the operation or the refused path.
Status check(std::string_view window, std::string_view service, std::string_view operation,
             const std::optional<std::string>& path, const std::filesystem::path& home);

}  // namespace marnel::app::perm
