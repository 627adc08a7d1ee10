// Advisory locks shared with other processes (flock), waited for with a deadline so that a
// holder that is stuck or stopped never keeps a worker thread for good.
#pragma once
#include <chrono>
#include <filesystem>

#include "support/result.hpp"

namespace marnel {

// An exclusive flock, released when this goes away.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(int fd) : fd_(fd) {}
    FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileLock& operator=(FileLock&& o) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

inline constexpr std::chrono::milliseconds kLockWait{10000};

// Takes an exclusive flock on an open descriptor, retrying until `wait` has passed; false
// (errno EWOULDBLOCK) when another holder kept it that long, or errno of another failure.
// Callers of this function that wait for the same file are served in the order they began,
// so one that takes the lock again and again cannot keep another out.
bool flock_within(int fd, std::chrono::milliseconds wait = kLockWait);

// Takes an flock of the folder itself: it guards the files in it that are replaced by a
// rename (a lock on such a file would stay with the replaced copy) and leaves no lock file
// behind. Errors: the system's text, or "{dir} is locked by another process" when the wait ran
// out.
Result<FileLock> lock_folder(const std::filesystem::path& dir, std::chrono::milliseconds wait = kLockWait);
// The same for a folder the caller holds (support/held_folder.hpp); `shown` names it in the error.
Result<FileLock> lock_held_folder(int folder, const std::filesystem::path& shown,
                                  std::chrono::milliseconds wait = kLockWait);

}  // namespace marnel
