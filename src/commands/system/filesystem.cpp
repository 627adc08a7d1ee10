/*
 * Examines paths on the local disk and copies image files to the clipboard. The directory and file
 * checks share one stat helper, whose failure they turn into false, while the image check looks at
 * the name alone. Copying decodes the file first and then hands the pixels to the window, which
 * owns the way to the clipboard.
 */
#include "commands/system/filesystem.hpp"

#include <sys/stat.h>

#include "platform/image.hpp"
#include "support/home_folders.hpp"
#include "support/utf.hpp"

namespace marnel::system::filesystem {

namespace {

// stat follows links, so a link is judged by its target and a dangling one reads as missing.
bool stat_follow(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

}  // namespace

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat_follow(path, st) && S_ISDIR(st.st_mode);
}

bool check_file_exists(const std::string& path) {
    std::string p = path;
    // Only a leading "~/" is expanded; "~" alone and "~name/x" are taken literally. substr(2)
    // drops the slash as well, because joining a path that begins with "/" would discard the home
    // folder.
    if (p.size() >= 2 && p.compare(0, 2, "~/") == 0) {
        // If the home folder is unknown, the path keeps its "~/" and is examined as it stands.
        if (auto home = user_home_dir()) p = (*home / p.substr(2)).native();
    }
    struct stat st {};
    return stat_follow(p, st) && S_ISREG(st.st_mode);
}

bool is_image_file(const std::string& path) {
    auto ext = platform::path_extension(path);
    if (!ext) return false;
    std::string lower = utf::to_lower(utf::lossy_utf8(*ext));
    for (const char* e : {"png", "jpg", "jpeg", "gif", "webp", "bmp"})
        if (lower == e) return true;
    return false;
}

Status copy_image_to_clipboard(const std::string& path, commands::WindowControl* window) {
    auto img = platform::decode_image_file(path);
    if (!img) return err("Failed to open image: " + img.error());
    // A missing window becomes an ordinary error here, so it gets the same prefix as a clipboard
    // failure.
    Status s = window ? window->set_clipboard_image(img->width, img->height, img->pixels) : err(commands::kNoClipboard);
    if (!s) return err("Failed to copy image to clipboard: " + s.error());
    return s;
}

namespace {

namespace arg = commands::arg;

Status copy_image(commands::CommandCtx& c, const std::string& path) {
    return copy_image_to_clipboard(path, c.app().window.get());
}

// is_directory is registered under two names, and only "check_directory_exists" is marked
// remote().
const commands::CommandEntry kCommands[] = {
    commands::bind<&is_directory>("is_directory", arg::path("path")),
    commands::bind<&is_directory>("check_directory_exists", arg::path("path")).remote(),
    commands::bind<&check_file_exists>("check_file_exists", arg::path("path")),
    commands::bind<&is_image_file>("is_image_file", arg::path("path")).remote(),
    commands::bind<&copy_image>("copy_image_to_clipboard", arg::path("path")),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::system::filesystem
