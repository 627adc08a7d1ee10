#include "app/page_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/remove_tree.hpp"
#include "support/atomic_file.hpp"
#include "support/os_error.hpp"

namespace marnel::app::files {

Result<std::string> read(const std::filesystem::path& path) { return read_file(path, kReadLimit); }

Status write(const std::filesystem::path& path, std::string_view bytes) {
    auto lock = lock_path(path);
    return write_file_atomic(path, bytes);
}

Status remove(const std::filesystem::path& parent, const std::string& name, bool recursive) {
    if (recursive) return platform::remove_tree_nofollow(parent, name);
    const std::filesystem::path entry = parent / name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return err(os_error_text(errno));
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(entry.c_str()) : ::unlink(entry.c_str());
    if (rc != 0) return err(os_error_text(errno));
    return ok_status();
}

}  // namespace marnel::app::files
