// A project folder's path in normal form, and the agent's code for it as a folder name under
// its projects folder.
#pragma once
#include <string>
#include <string_view>

namespace marnel {

std::string normalize_project_path(std::string_view path);
// The Windows extended-length prefix rule: "\\?\C:\x" loses its prefix when the plain drive
// path is valid; everything else comes back as given.
std::string strip_extended_prefix(std::string_view path);

std::string encode_project_dir_name(std::string_view path);
std::string decode_project_dir_name(std::string_view name);

}  // namespace marnel
