// The entries of one folder as the system lists them, "." and ".." left out, in the shape of the
// error_code form of std::filesystem::directory_iterator. The standard library's own makes each
// entry's path inside a function that may not throw, so memory running out there ends the
// process; here it throws std::bad_alloc as any other allocation does, and the call that listed
// answers "Out of memory". The system's errors go to the error_code (its ENOMEM too is memory
// running out, and throws).
#pragma once
#include <dirent.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace marnel {

class FolderEntry {
public:
    const std::filesystem::path& path() const noexcept { return path_; }
    // Links followed, as std::filesystem::is_directory; false with `ec` set when it cannot be told.
    bool is_directory(std::error_code& ec) const;
    // The entry itself, not what it leads to.
    bool is_symlink(std::error_code& ec) const;

private:
    friend class FolderListing;
    std::filesystem::path path_;
    unsigned char type_ = DT_UNKNOWN;  // as the listing reported it
};

class FolderListing {
public:
    FolderListing() noexcept = default;  // the end
    // At the first entry, or the end with `ec` set when the folder cannot be listed.
    FolderListing(const std::filesystem::path& dir, std::error_code& ec);
    FolderListing(FolderListing&& o) noexcept;
    FolderListing& operator=(FolderListing&& o) noexcept;
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    ~FolderListing();

    // The next entry, or the end (with `ec` set when the listing failed on the way).
    FolderListing& increment(std::error_code& ec);
    const FolderEntry& operator*() const noexcept { return entry_; }
    const FolderEntry* operator->() const noexcept { return &entry_; }
    // Two listings are equal only at the end, as the standard library's iterators are.
    bool operator==(const FolderListing& o) const noexcept { return dir_ == o.dir_; }
    // The open folder, for looking at an entry relative to it; -1 at the end.
    int fd() const noexcept { return dir_ ? ::dirfd(dir_) : -1; }

private:
    void close() noexcept;

    DIR* dir_ = nullptr;
    std::filesystem::path folder_;
    FolderEntry entry_;
};

// The names in the open folder `dir`, "." and ".." left out, through a listing of its own (the
// descriptor keeps its place and stays open): 0, or the errno of the failure, with `names` holding
// what was read before it. Memory that runs out on a name is thrown with the listing closed.
int names_in_folder(int dir, std::vector<std::string>& names);

}  // namespace marnel
