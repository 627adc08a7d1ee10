#include "support/folder_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace marnel {

namespace fs = std::filesystem;

namespace {

// The system's error, or memory running out as the rest of the program reports it.
void set_error(std::error_code& ec, int e) {
    if (e == ENOMEM) throw std::bad_alloc();
    ec.assign(e, std::generic_category());
}

bool is_dot(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

}  // namespace

bool FolderEntry::is_directory(std::error_code& ec) const {
    ec.clear();
    if (type_ == DT_DIR) return true;
    if (type_ != DT_LNK && type_ != DT_UNKNOWN) return false;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // A link that leads nowhere is no folder, and no error: as std::filesystem has it.
    if (errno != ENOENT && errno != ENOTDIR) set_error(ec, errno);
    return false;
}

bool FolderEntry::is_symlink(std::error_code& ec) const {
    ec.clear();
    if (type_ != DT_UNKNOWN) return type_ == DT_LNK;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) return S_ISLNK(st.st_mode);
    if (errno != ENOENT && errno != ENOTDIR) set_error(ec, errno);
    return false;
}

FolderListing::FolderListing(const fs::path& dir, std::error_code& ec) : folder_(dir) {
    ec.clear();
    dir_ = ::opendir(dir.c_str());
    if (dir_ == nullptr) {
        set_error(ec, errno);
        return;
    }
    try {
        increment(ec);
    } catch (...) {
        close();
        throw;
    }
}

FolderListing::FolderListing(FolderListing&& o) noexcept
    : dir_(std::exchange(o.dir_, nullptr)), folder_(std::move(o.folder_)), entry_(std::move(o.entry_)) {}

FolderListing& FolderListing::operator=(FolderListing&& o) noexcept {
    if (this != &o) {
        close();
        dir_ = std::exchange(o.dir_, nullptr);
        folder_ = std::move(o.folder_);
        entry_ = std::move(o.entry_);
    }
    return *this;
}

FolderListing::~FolderListing() { close(); }

void FolderListing::close() noexcept {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = nullptr;
}

FolderListing& FolderListing::increment(std::error_code& ec) {
    ec.clear();
    if (dir_ == nullptr) return *this;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir_);
        if (e == nullptr) {
            const int failed = errno;
            close();
            if (failed != 0) set_error(ec, failed);
            return *this;
        }
        if (is_dot(e->d_name)) continue;
        // Made as one text, not appended to the folder's path: the standard library's append onto
        // a path ending in a separator breaks the path when memory runs out on the way. Made
        // before the entry changes, so an entry that memory ran out on leaves the last one whole.
        const std::string& base = folder_.native();
        std::string text;
        text.reserve(base.size() + 1 + std::strlen(e->d_name));
        text = base;
        if (!text.empty() && text.back() != '/') text += '/';
        text += e->d_name;
        fs::path next(std::move(text));
        entry_.path_ = std::move(next);
        entry_.type_ = e->d_type;
        return *this;
    }
}

int names_in_folder(int dir, std::vector<std::string>& names) {
    int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno;
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
        const int e = errno;
        ::close(listing);
        return e;
    }
    errno = 0;
    try {
        while (dirent* entry = ::readdir(d)) {
            std::string_view n = entry->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
    } catch (...) {
        ::closedir(d);
        throw;
    }
    const int e = errno;
    ::closedir(d);
    return e;
}

}  // namespace marnel
