#include "platform/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/os_error.hpp"

namespace marnel::platform {

namespace {

int remove_at(int parent_fd, const char* name);

// Removes everything in the open folder `dir`, which stays open; 0, or the errno of the first
// failure.
int empty_folder(int dir) {
    int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno;
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
        int e = errno;
        ::close(listing);
        return e;
    }
    // Names first, then removal: removing while iterating may skip entries.
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(d)) {
        std::string_view n = entry->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    int e = errno;
    ::closedir(d);
    for (const auto& n : names) {
        if (e != 0) break;
        e = remove_at(dir, n.c_str());
    }
    return e;
}

// 0, or the errno of the first failure.
int remove_at(int parent_fd, const char* name) {
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link (ELOOP), a file (ENOTDIR) or something that went meanwhile: unlink the entry.
        if (errno != ELOOP && errno != ENOTDIR) return errno;
        return ::unlinkat(parent_fd, name, 0) == 0 ? 0 : errno;
    }
    int e = empty_folder(fd);
    ::close(fd);
    if (e != 0) return e;
    return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

Status remove_tree_nofollow_at(int parent, const std::string& name) {
    if (int e = remove_at(parent, name.c_str()); e != 0) return err(os_error_text(e));
    return ok_status();
}

Status remove_held_folder_at(int parent, const std::string& name, int folder) {
    if (int e = empty_folder(folder); e != 0) return err(os_error_text(e));
    struct stat held {};
    struct stat named {};
    if (::fstat(folder, &held) != 0) return err(os_error_text(errno));
    if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino)
        return err("the folder was moved away while it was being removed");
    // Should it be swapped between the look and the removal, only an empty folder can go.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return err(os_error_text(errno));
    return ok_status();
}

}  // namespace marnel::platform
