#include "support/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "support/os_error.hpp"

namespace marnel {

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the flock
}

namespace {

using Clock = std::chrono::steady_clock;

// flock hands a released lock to whoever asks next, so a process that takes it again and again
// (an install in a loop) can keep one that waits out for good. Waiters are therefore served in
// turn: each marks that it waits with a read lock on one byte of the locked file, at the offset
// of the moment it began (the system-wide monotonic clock), and holds off while a mark below
// its own is there. The mark sits on a description of its own, so it never mixes with the
// flock (not even where flock is carried by byte-range locks), and it goes away with its
// descriptor: a waiter that ends leaves nothing behind. Programs that know nothing of the
// marks take the flock as before.
class WaitMark {
public:
    explicit WaitMark(int fd) {
        char proc[48];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        timespec now{};
        if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
        at_ = static_cast<off_t>(now.tv_sec) * 1000000000 + now.tv_nsec + 1;
        fd_ = ::open(proc, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return;
        struct flock mark = range(F_RDLCK, at_, 1);
        if (::fcntl(fd_, F_OFD_SETLK, &mark) != 0) drop();
    }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;
    ~WaitMark() { drop(); }

    bool placed() const { return fd_ >= 0; }
    // Someone began waiting before this one and waits still.
    bool others_first() const {
        if (fd_ < 0) return false;
        struct flock q = range(F_WRLCK, 0, at_);
        return ::fcntl(fd_, F_OFD_GETLK, &q) == 0 && q.l_type != F_UNLCK;
    }

private:
    static struct flock range(short type, off_t start, off_t len) {
        struct flock f {};
        f.l_type = type;
        f.l_whence = SEEK_SET;
        f.l_start = start;
        f.l_len = len;
        return f;
    }
    void drop() {
        if (fd_ < 0) return;
        int saved = errno;  // callers read errno after the mark is gone
        ::close(fd_);
        errno = saved;
        fd_ = -1;
    }
    int fd_ = -1;
    off_t at_ = 0;
};

// How long the lock may be seen free while an earlier waiter leaves it: one that does not take
// it in that time is not asking any more (a stopped process), and the turn passes on.
constexpr auto kTurnPatience = std::chrono::milliseconds(500);

}  // namespace

bool flock_within(int fd, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    WaitMark mark(fd);
    auto pause = std::chrono::milliseconds(1);
    Clock::duration seen_free{0};
    for (;;) {
        const bool behind = mark.others_first() && seen_free < kTurnPatience;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!behind) return true;
            // Free, but it is an earlier waiter's turn.
            ::flock(fd, LOCK_UN);
            seen_free += pause;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EWOULDBLOCK) {
            return false;
        }
        if (Clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
        // The first in line asks often: the lock is its own as soon as it comes free.
        const auto longest = mark.placed() && !behind ? std::chrono::milliseconds(5) : std::chrono::milliseconds(50);
        pause = std::min(pause * 2, longest);
    }
}

namespace {

Result<FileLock> lock_open_folder(int fd, const std::filesystem::path& shown, std::chrono::milliseconds wait) {
    if (fd < 0) return err(os_error_text(errno));
    FileLock lock(fd);
    if (!flock_within(fd, wait)) {
        if (errno == EWOULDBLOCK) return err(shown.string() + " is locked by another process");
        return err(os_error_text(errno));
    }
    return lock;
}

}  // namespace

Result<FileLock> lock_folder(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    return lock_open_folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path, wait);
}

Result<FileLock> lock_held_folder(int folder, const std::filesystem::path& shown, std::chrono::milliseconds wait) {
    // A description of its own: the lock goes with it, whatever else holds the folder open.
    return lock_open_folder(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), shown, wait);
}

}  // namespace marnel
