/*
 * Opens regular files and reads them whole, in part or from the end, turning failures into error
 * text. The whole-file readers, by path or by name in a held folder, end in read_all, which
 * enforces the size limit, and the text variants then pass its result through a UTF-8 check.
 * read_last_lines has no limit: it reads a small file whole and a larger one backwards in blocks
 * through read_exact_at.
 */
#include "support/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/fd.hpp"
#include "support/held_folder.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel {

namespace {

Error not_regular(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    return err("Not a regular file");
}

// is_too_large recognises the error by this prefix, so too_large_text has to keep starting with
// it.
constexpr std::string_view kTooLarge = "File is too large: ";

Error too_large(const std::filesystem::path& path, uint64_t size, uint64_t limit) {
    return err(too_large_text(path, size, limit));
}

}  // namespace

// For 12 bytes against a limit of 10 the text ends in "(12 bytes, the limit is 10 bytes)".
std::string too_large_text(const std::filesystem::path& path, uint64_t size, uint64_t limit) {
    return std::string(kTooLarge) + path.string() + " (" + std::to_string(size) + " bytes, the limit is " +
           std::to_string(limit) + " bytes)";
}

Result<int> open_regular_file(const std::filesystem::path& path) {
    // Looked at before it is opened: opening a device or a FIFO can already block or act.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return err(os_error_text(errno));
    // The path may have been replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Kept before close, which may set errno itself.
        int e = errno;
        ::close(fd);
        if (!S_ISREG(st.st_mode)) return not_regular(st);
        return err(os_error_text(e));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Blocking again by now, and the caller's to close.
    return fd;
}

int open_regular_fd(const std::filesystem::path& path) {
    auto r = open_regular_file(path);
    return r ? *r : -1;
}

// Skips the stat before the open, so it suits a path already known to be a regular file; what was
// really opened is still checked.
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

// Leaves the descriptor's own offset alone. It may return fewer bytes than asked for, and 0 at the
// end of the file.
ssize_t read_at(int fd, char* p, size_t n, uint64_t at) {
    for (;;) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Goes on after short reads until `n` bytes are in; reaching the end of the file before that is an
// error, not a shorter result.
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

// `shown()` names the file in the error of one that is too large.
template <class Shown>
Result<std::string> read_all(Fd file, uint64_t limit, const Shown& shown) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return err(os_error_text(errno));
    // A file of exactly `limit` bytes passes. Checking here also keeps the reserve below from
    // exceeding the limit.
    if (static_cast<uint64_t>(st.st_size) > limit) return too_large(shown(), static_cast<uint64_t>(st.st_size), limit);
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    // Reads to the end instead of trusting st_size, which is just a hint: a file under /proc
    // reports 0 and still has content.
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > limit) return too_large(shown(), out.size(), limit);  // it grew while being read
    }
    return out;
}

// An error from the read passes through unchanged.
Result<std::string> valid_text(Result<std::string> r) {
    if (r && !utf::is_valid_utf8(*r)) return err("stream did not contain valid UTF-8");
    return r;
}

}  // namespace

bool is_too_large(std::string_view error) { return error.starts_with(kTooLarge); }

// Follows symbolic links, so a dangling link counts as absent, as does a path that stat cannot
// reach.
bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_file(const std::filesystem::path& path, uint64_t limit) {
    auto opened = open_regular_file(path);
    if (!opened) return std::move(opened).take_error();
    // From here the Fd owns the raw descriptor, and read_all closes it on every return.
    return read_all(Fd(*opened), limit, [&] { return path; });
}

Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t limit) {
    return valid_text(read_file(path, limit));
}

Result<std::string> read_file_at(int folder, const std::string& name, uint64_t limit) {
    struct stat st {};
    // The name is looked at without following it, so a symbolic link is refused as not a regular
    // file.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    Fd file = open_file_in(folder, name);
    if (!file) return err(os_error_text(errno));
    // The name may have come to mean another file since the first look, so the type is checked
    // again on the descriptor.
    if (::fstat(file.get(), &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return read_all(std::move(file), limit, [&] { return held_path(folder) / name; });
}

Result<std::string> read_text_file_at(int folder, const std::string& name, uint64_t limit) {
    return valid_text(read_file_at(folder, name, limit));
}

Result<std::string> read_text_file_in_project(const std::filesystem::path& project, const std::filesystem::path& path,
                                              uint64_t limit) {
    auto place = place_in_project(project, path, false);
    if (!place) return std::move(place).take_error();
    // The lookup worked but found no place for the path, which is reported like a missing file.
    if (!*place) return err(os_error_text(ENOENT));
    return read_text_file_at((*place)->folder.get(), (*place)->name, limit);
}

// Invalid UTF-8 is an error in a file under 65536 bytes, while in a larger one it is decoded
// lossily.
Result<std::vector<std::string>> read_last_lines(const std::filesystem::path& path, size_t n) {
    auto opened = open_regular_file(path);
    if (!opened) return std::move(opened).take_error();
    Fd f(*opened);
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return err(os_error_text(errno));
    std::vector<std::string> lines;
    const off_t size = st.st_size;
    if (size < 65536) {
        std::string all(static_cast<size_t>(size), '\0');
        for (size_t got = 0; got < all.size();) {
            ssize_t r = read_at(f.get(), all.data() + got, all.size() - got, got);
            if (r < 0) return err(os_error_text(errno));
            if (r == 0) {
                all.clear();  // it ended early
                break;
            }
            got += static_cast<size_t>(r);
        }
        if (!utf::is_valid_utf8(all)) return err("stream did not contain valid UTF-8");
        for (std::string_view l : split_lines(all)) lines.emplace_back(l);
    } else {
        // Read backwards. The answers are those of decoding and splitting all bytes read so far
        // after every block, but lines bounded by a "\n" on both sides are final once seen, and
        // the bytes before the earliest "\n" wait in `pending` (blocks, newest first) until a
        // "\n" closes them: every byte is copied a bounded number of times, so a long last line
        // costs linear time.
        std::vector<std::string> found;  // lines, last line first
        std::vector<std::string> pending;
        bool saw_nl = false;
        size_t pending_bytes = 0;
        off_t pos = size;
        std::string block;
        // Joins a line in file order: `front` lies before all that is pending, and the pending
        // piece read last lies before the others. With "ef" then "cd" pending and "ab" in front,
        // the line is "abcdef".
        auto take_pending = [&](std::string_view front) {
            std::string line;
            line.reserve(front.size() + pending_bytes);
            line.append(front);
            for (auto it = pending.rbegin(); it != pending.rend(); ++it) line += *it;
            pending.clear();
            pending_bytes = 0;
            return line;
        };
        // `first_tail` marks what follows the file's last "\n". Its "\r" stays, since no "\n"
        // comes after it to make a line ending.
        auto push_line = [&](std::string line, bool first_tail) {
            if (!first_tail && !line.empty() && line.back() == '\r') line.pop_back();
            if (first_tail && line.empty()) return;  // no empty line after a final "\n"
            // Decoding line by line splits no character at a "\n", because that byte never occurs
            // inside a UTF-8 sequence.
            found.push_back(utf::lossy_utf8(line));
        };
        for (;;) {
            size_t count = found.size() + (saw_nl ? 1 : (pending_bytes == 0 ? 0 : 1));
            if (count >= n || pos == 0) break;
            // A file of 70000 bytes is read at 61808, then 53616, and so on; the block at the
            // file's start may be shorter.
            off_t len = pos < 8192 ? pos : 8192;
            pos -= len;
            block.resize(static_cast<size_t>(len));
            if (Status r = read_exact_at(f.get(), block.data(), block.size(), static_cast<uint64_t>(pos)); !r)
                return std::move(r).take_error();
            size_t end_at = block.size();
            size_t nl;
            // Takes lines from the block's end to its start. In "x\nab\ncd" the "\n" at 4 yields
            // "cd" plus whatever was pending, the one at 1 yields "ab", and "x" goes to pending.
            // The test of end_at comes first because end_at - 1 would wrap around at 0.
            while (end_at > 0 && (nl = block.rfind('\n', end_at - 1)) != std::string::npos) {
                std::string line = take_pending(std::string_view(block).substr(nl + 1, end_at - nl - 1));
                push_line(std::move(line), !saw_nl);
                saw_nl = true;
                end_at = nl;
            }
            if (end_at > 0) {
                pending.emplace_back(block, 0, end_at);
                pending_bytes += end_at;
            }
        }
        if (saw_nl || pending_bytes > 0) {
            std::string head = take_pending({});
            if (saw_nl && !head.empty() && head.back() == '\r') head.pop_back();
            found.push_back(utf::lossy_utf8(head));
        }
        // Gathered last line first, so turned round into file order.
        lines.assign(found.rbegin(), found.rend());
    }
    // Drops the oldest lines beyond `n`; with `n` 0 nothing is left.
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(n));
    return lines;
}

}  // namespace marnel
