#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "support/paths.hpp"

namespace marnel {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> lock_path(const fs::path& path) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(path, ec);
    if (ec) key = fs::absolute(path, ec);
    std::mutex* m;
    {
        std::lock_guard<std::mutex> g(table_mutex);
        auto& slot = table[key.string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err(error_text(ec));
    return ok_status();
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
    auto r = write_file_atomic_if(path, bytes, [] { return true; });
    if (!r) return std::move(r).take_error();
    return ok_status();
}

Result<bool> write_file_atomic_if(const fs::path& path, std::string_view bytes,
                                  const std::function<bool()>& before_rename) {
    static std::atomic<unsigned> counter{0};
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmp = (dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1))))
                          .string();
    // Keep the mode of the file being replaced; a new file gets the usual 0666 & ~umask.
    mode_t mode = 0666;
    bool replacing = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
        mode = st.st_mode & 07777;
        replacing = true;
    }
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return err(os_error_text(errno));
    // The umask applied to open(); only a replaced file's own mode is set again exactly.
    if (replacing && ::fchmod(fd, mode) != 0) { /* best effort */ }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return err(os_error_text(e));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return err(os_error_text(e));
    }
    ::close(fd);
    if (!before_rename()) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err(os_error_text(e));
    }
    return true;
}

}  // namespace marnel
