// Where the remote interface folder `dist-remote` is: in the resource folder beside the program
// (or its "_up_" copy), beside the source tree while developing, beside the working folder,
// or the relative name; and the index page text read once per run.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace marnel::remote {

inline constexpr const char* kErrorPage = "<!DOCTYPE html><html><body>Error loading UI</body></html>";

// Logs "[RemoteServer] Checking resource_dir: …" for the resource candidates.
std::filesystem::path locate_remote_ui_dir();

// The text of `remote.html` in the folder: none when it is not there, the fixed error page
// when it cannot be read as UTF-8 text.
std::optional<std::string> read_index_page(const std::filesystem::path& folder);

}  // namespace marnel::remote
