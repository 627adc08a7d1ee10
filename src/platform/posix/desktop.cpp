/*
 * Works out which desktop helper opens a folder or plays the notification sound, and starts it
 * detached. The host_ functions only choose a program and its arguments; reveal_in_file_manager
 * and start_notification_sound launch the choice.
 */
#include "platform/desktop.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.hpp"
#include "support/os_error.hpp"

namespace marnel::platform {

namespace fs = std::filesystem;

// Opens the containing folder, without selecting the file: "/home/u/a.txt" gives "/home/u", and a
// bare "a.txt" gives ".".
Launch host_reveal(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return Launch{"xdg-open", {folder.empty() ? std::string(".") : folder.string()}};
}

Status reveal_in_file_manager(const std::string& path) {
    Launch l = host_reveal(path);
    return launch_detached(l.program, l.args);
}

// Keeps the order of the variable, which is the order of preference. "share::/opt/share" yields
// only /opt/share; with no absolute entry left, the standard two folders stand in.
std::vector<fs::path> xdg_data_dirs() {
    std::vector<fs::path> out;
    const char* v = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = v ? v : "";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // A relative entry would be looked up in whatever folder the app was started in.
        if (!dir.empty() && dir.front() == '/') out.emplace_back(std::string(dir));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (out.empty()) out = {"/usr/local/share", "/usr/share"};
    return out;
}

std::optional<Launch> host_sound_player(const std::vector<fs::path>& data_dirs) {
    // The freedesktop sound theme's names for "something finished"; the first file found wins.
    static const char* const kSounds[] = {"message-new-instant.oga", "complete.oga", "message.oga", "bell.oga"};
    std::optional<fs::path> file;
    // Folders outrank names: a bell.oga in the first folder beats a message-new-instant.oga in the
    // second.
    for (const auto& dir : data_dirs) {
        for (const char* name : kSounds) {
            fs::path p = dir / "sounds" / "freedesktop" / "stereo" / name;
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                file = p;
                break;
            }
        }
        if (file) break;
    }
    if (file) {
        for (const char* player : {"paplay", "pw-play"})
            if (find_on_path(player)) return Launch{player, {file->string()}};
    }
    // Reached without a sound file or without a player for it; this program finds the sound by its
    // id itself.
    if (find_on_path("canberra-gtk-play")) return Launch{"canberra-gtk-play", {"--id=message-new-instant"}};
    return std::nullopt;
}

Status start_notification_sound() {
    auto player = host_sound_player(xdg_data_dirs());
    // Having no player reads like a failed launch: the system's text for a missing file.
    if (!player) return err(os_error_text(ENOENT));
    return launch_detached(player->program, player->args);
}

}  // namespace marnel::platform
