// Advisory locks shared with other processes (flock). A waiter goes on while the holder's
// process runs or the holder shows that it is moving on, and gives up once a holder stopped (or
// one that tells nothing) has shown nothing for a while, or after a long while once it is
// first in line, so a holder that is stopped never keeps a worker thread for good, while one
// that is slow on a busy machine is waited for.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "support/result.hpp"

namespace marnel {

// An exclusive flock, released when this goes away.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(int fd) : fd_(fd) {}
    FileLock(FileLock&& o) noexcept : fd_(o.fd_), beat_fd_(o.beat_fd_), beat_at_(o.beat_at_) {
        o.fd_ = -1;
        o.beat_fd_ = -1;
    }
    FileLock& operator=(FileLock&& o) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    bool held() const { return fd_ >= 0; }

    // Shows those who wait for the lock through lock_folder that its holder is moving on: call
    // it between the steps of the work done under the lock (lock_folder shows the first).
    void beat();

private:
    int fd_ = -1;
    int beat_fd_ = -1;  // a description of its own that carries the holder's mark
    off_t beat_at_ = 0;
};

// Takes an exclusive flock on an open descriptor, retrying until `wait` has passed; false
// (errno EWOULDBLOCK) when another holder kept it that long, or errno of another failure.
// Callers of this function that wait for the same file are served in the order they began,
// so one that takes the lock again and again cannot keep another out.
bool flock_within(int fd, std::chrono::milliseconds wait);

// How long a waiter for a folder's lock goes on: up to `stall` while the holder shows no
// progress (its process is stopped, or it tells nothing: another program, a process the system
// does not show here, which counts as stuck after that long), and `ceiling` once it is first in
// line, however the holder moves on.
struct LockPatience {
    std::chrono::milliseconds stall{30000};
    std::chrono::milliseconds ceiling{300000};
};
LockPatience lock_patience();
// For tests, whose holders move on a smaller scale. Applies to waits that begin later.
void set_lock_patience(LockPatience p);

// Takes an flock of the folder itself: it guards the files in it that are replaced by a
// rename (a lock on such a file would stay with the replaced copy) and leaves no lock file
// behind. The holder shows its progress through FileLock::beat. `stall` replaces the span of
// lock_patience() for this wait. Errors: the system's text, or "{dir} is locked by another
// process" when the holder showed no progress for that long, or the wait reached its ceiling.
Result<FileLock> lock_folder(const std::filesystem::path& dir,
                             std::optional<std::chrono::milliseconds> stall = std::nullopt);
// The same for a folder the caller holds (support/held_folder.hpp); `shown` names it in the error.
Result<FileLock> lock_held_folder(int folder, const std::filesystem::path& shown,
                                  std::optional<std::chrono::milliseconds> stall = std::nullopt);

}  // namespace marnel
