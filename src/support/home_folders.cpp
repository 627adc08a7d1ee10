#include "support/home_folders.hpp"

#include <cstdlib>

namespace marnel {

std::optional<fs::path> user_home_dir() {
    const char* h = std::getenv("HOME");
    // A relative HOME would put the agent's settings, the app's data and the hook scripts in
    // whatever folder the app was started in.
    if (h == nullptr || *h != '/') return std::nullopt;
    return fs::path(h);
}

Result<fs::path> marnel_data_dir() {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    return *home / ".marnel";
}

}  // namespace marnel
