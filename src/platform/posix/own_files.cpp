#include "platform/own_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/log.hpp"
#include "support/os_error.hpp"

namespace marnel::platform {

namespace fs = std::filesystem;

Result<fs::path> trusted_path(const fs::path& p) {
    auto named = [](const fs::path& at) { return escape_for_log(at.string()); };
    // Every link resolved first: once each folder on the way is held by this user or root,
    // nobody else can swap any part of it for a link afterwards.
    char* real = ::realpath(p.c_str(), nullptr);
    if (real == nullptr) return err(named(p) + " cannot be checked: " + os_error_text(errno));
    const fs::path resolved(real);
    std::free(real);
    const uid_t me = ::geteuid();
    bool itself = true;
    for (fs::path at = resolved;; at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return err(named(at) + " cannot be checked: " + os_error_text(errno));
        if (st.st_uid != me && st.st_uid != 0)
            return err(named(at) + " is owned by another user (uid " + std::to_string(st.st_uid) + ")");
        const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
        if (others_write && (itself || !sticky_folder)) return err(named(at) + " is writable by others");
        itself = false;
        if (at == at.parent_path()) break;
    }
    return resolved;
}

}  // namespace marnel::platform
