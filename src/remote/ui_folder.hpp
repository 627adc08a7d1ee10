// Where the remote interface folder `dist-remote` is: in the resource folder beside the program
// (or its "_up_" copy), or beside the source tree for a program run from that tree's build
// folder; never anywhere found through the working folder, which a repository or another user
// may have written, and, wherever it is, only while no other user could have changed it. The
// index page text is read once per run.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace marnel::remote {

inline constexpr const char* kErrorPage = "<!DOCTYPE html><html><body>Error loading UI</body></html>";
// What `/` answers (404) when no folder was found.
inline constexpr const char* kNotInstalledPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Remote page not installed</title></head>"
    "<body><p>The remote page is not installed: there is no <code>dist-remote</code> folder beside the "
    "program.</p></body></html>";

// Logs "[RemoteServer] Checking resource_dir: …" for the resource candidates; none when no
// candidate is present.
std::optional<std::filesystem::path> locate_remote_ui_dir();

// Whether a program at `program` runs from the build folder `build_root`: only then does the
// source tree it was built from belong to whoever runs it. An installed or copied program would
// otherwise serve whatever now lies at the build machine's path.
bool runs_from_build_tree(const std::filesystem::path& program, const std::filesystem::path& build_root);

// The folder as it is served (every link resolved), with the text of its `remote.html`: none
// when that is not there, the fixed error page when it cannot be read as UTF-8 text. The page
// takes the token, so the folder and the page must be the user's or root's and writable by no
// one else: otherwise the error names what is not ("Not serving the remote page from
// {folder}: {why}").
struct UiFolder {
    std::filesystem::path root;
    std::optional<std::string> index_html;
};
Result<UiFolder> open_ui_folder(const std::filesystem::path& folder);

}  // namespace marnel::remote
