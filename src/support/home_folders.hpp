// The user's home folder and the app's data folder under it.
#pragma once
#include <filesystem>
#include <optional>

#include "support/result.hpp"

namespace marnel {

namespace fs = std::filesystem;

inline constexpr const char* kNoHome = "Could not find home directory";

// The user's home folder ($HOME on this machine, when it is an absolute path), asked anew on
// every call.
std::optional<fs::path> user_home_dir();
// ~/.marnel; creates nothing.
Result<fs::path> marnel_data_dir();

}  // namespace marnel
