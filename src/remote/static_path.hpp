// Where a request path leads inside the remote interface folder: a file to serve, a redirect
// that adds the missing "/" to a folder's path, or nothing (404). The path is percent-decoded
// once; NUL, "\", ":" and ".." segments are refused, and the canonical result must lie inside
// the folder, so neither escapes nor symbolic links lead out of it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace marnel::remote {

struct StaticTarget {
    enum class Kind { File, Redirect, NotFound };
    Kind kind = Kind::NotFound;
    std::filesystem::path file;  // File: its canonical path (a regular file)
    std::string location;        // Redirect: an absolute path of this server, built from the normal form
};

// `root` is the folder's canonical path; `target` the request target (its query is ignored).
StaticTarget resolve_static(const std::filesystem::path& root, std::string_view target);

}  // namespace marnel::remote
