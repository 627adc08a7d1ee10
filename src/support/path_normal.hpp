// The lexical normal form of a path and the weakly canonical form, as std::filesystem gives them
// on this system, made from the path's text. The standard library's own append a long name to a
// path ending in a separator on the way, and when memory runs out there the path is left broken
// and the process crashes; these fail with std::bad_alloc as any other allocation does.
#pragma once
#include <filesystem>
#include <system_error>

namespace marnel {

// As std::filesystem::path::lexically_normal.
std::filesystem::path lexically_normal(const std::filesystem::path& p);
// As std::filesystem::weakly_canonical with an error_code: the longest leading part that exists
// made canonical, the rest joined to it in normal form; empty with `ec` set on the system's error.
std::filesystem::path weakly_canonical(const std::filesystem::path& p, std::error_code& ec);

}  // namespace marnel
