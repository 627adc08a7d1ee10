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

// 0, or the errno of the first failure.
int remove_at(int parent_fd, const char* name) {
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link (ELOOP), a file (ENOTDIR) or something that went meanwhile: unlink the entry.
        if (errno != ELOOP && errno != ENOTDIR) return errno;
        return ::unlinkat(parent_fd, name, 0) == 0 ? 0 : errno;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        int e = errno;
        ::close(fd);
        return e;
    }
    // Names first, then removal: removing while iterating may skip entries.
    std::vector<std::string> names;
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
        std::string_view n = d->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    int e = errno;
    for (const auto& n : names) {
        if (e != 0) break;
        e = remove_at(::dirfd(dir), n.c_str());
    }
    ::closedir(dir);
    if (e != 0) return e;
    return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

Status remove_tree_nofollow(const std::filesystem::path& parent, const std::string& name) {
    int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return err(os_error_text(errno));
    Status s = remove_tree_nofollow_at(pfd, name);
    ::close(pfd);
    return s;
}

Status remove_tree_nofollow_at(int parent, const std::string& name) {
    if (int e = remove_at(parent, name.c_str()); e != 0) return err(os_error_text(e));
    return ok_status();
}

}  // namespace marnel::platform
