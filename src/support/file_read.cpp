#include "support/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/fd.hpp"
#include "support/paths.hpp"
#include "support/utf.hpp"

namespace marnel {

namespace {

Error not_regular(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    return err("Not a regular file");
}

Error too_large(uint64_t size, uint64_t limit) {
    return err("File is too large (" + std::to_string(size) + " bytes, the limit is " + std::to_string(limit) +
               " bytes)");
}

}  // namespace

Result<int> open_regular_file(const std::filesystem::path& path) {
    // Looked at before it is opened: opening a device or a FIFO can already block or act.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return err(os_error_text(errno));
    // The path may have been replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = errno;
        ::close(fd);
        if (!S_ISREG(st.st_mode)) return not_regular(st);
        return err(os_error_text(e));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int open_regular_fd(const std::filesystem::path& path) {
    auto r = open_regular_file(path);
    return r ? *r : -1;
}

int open_seen_regular_fd(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO put in the file's place since is not waited for.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

ssize_t read_at(int fd, char* p, size_t n, uint64_t at) {
    for (;;) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

Status read_exact_at(int fd, char* p, size_t n, uint64_t at) {
    for (size_t got = 0; got < n;) {
        ssize_t r = read_at(fd, p + got, n - got, at + got);
        if (r < 0) return err(os_error_text(errno));
        if (r == 0) return err("failed to fill whole buffer");
        got += static_cast<size_t>(r);
    }
    return ok_status();
}

namespace {

Result<std::string> read_all(Fd file, uint64_t limit) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return err(os_error_text(errno));
    if (static_cast<uint64_t>(st.st_size) > limit) return too_large(static_cast<uint64_t>(st.st_size), limit);
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > limit) return too_large(out.size(), limit);  // it grew while being read
    }
    return out;
}

Result<std::string> valid_text(Result<std::string> r) {
    if (r && !utf::is_valid_utf8(*r)) return err("stream did not contain valid UTF-8");
    return r;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, uint64_t limit) {
    auto opened = open_regular_file(path);
    if (!opened) return std::move(opened).take_error();
    return read_all(Fd(*opened), limit);
}

Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t limit) {
    return valid_text(read_file(path, limit));
}

Result<std::string> read_text_file_at(int folder, const std::string& name, uint64_t limit) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    Fd file(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!file) return err(os_error_text(errno));
    if (::fstat(file.get(), &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return valid_text(read_all(std::move(file), limit));
}

}  // namespace marnel
