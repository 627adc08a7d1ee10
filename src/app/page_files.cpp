/*
 * Carries out reads, writes and removals at places resolved beforehand. Writing and removing first
 * open the containing folder without following links, then act on a bare name relative to that
 * descriptor, so the folder is not looked up by path a second time.
 */
#include "app/page_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/atomic_file.hpp"
#include "support/held_folder.hpp"
#include "support/os_error.hpp"
#include "support/removal.hpp"

namespace marnel::app::files {

Result<std::string> read(const std::filesystem::path& path) { return read_file(path, kReadLimit); }

Status write(const std::filesystem::path& path, std::string_view bytes) {
    // Held until the function returns, so it spans opening the folder and replacing the file.
    auto lock = lock_path(path);
    auto folder = open_folder_nofollow(path.parent_path());
    if (!folder) return std::move(folder).take_error();
    auto written = write_file_atomic_at(folder->get(), path.filename().string(), bytes, [] { return true; });
    if (!written) return std::move(written).take_error();
    return ok_status();
}

Status remove(const std::filesystem::path& parent, const std::string& name, bool recursive) {
    auto folder = open_folder_nofollow(parent);
    if (!folder) return std::move(folder).take_error();
    const int at = folder->get();
    // A tree is moved out of sight first, so a removal cut short leaves it whole or gone.
    if (recursive) return remove_tree_whole(at, name);
    struct stat st {};
    // The entry itself is examined, so a link to a folder is not taken for a folder and goes by
    // plain unlink.
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(os_error_text(errno));
    if (::unlinkat(at, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return err(os_error_text(errno));
    return ok_status();
}

}  // namespace marnel::app::files
