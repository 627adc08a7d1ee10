#include "support/home_folders.hpp"

#include <cstdlib>

namespace marnel {

std::optional<fs::path> user_home_dir() {
    const char* h = std::getenv("HOME");
    if (h == nullptr || *h == '\0') return std::nullopt;
    return fs::path(h);
}

Result<fs::path> marnel_data_dir() {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    return *home / ".marnel";
}

}  // namespace marnel
