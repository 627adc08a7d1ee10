#include "support/removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/atomic_file.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/step_points.hpp"

namespace marnel {

namespace {

// "<pid>-<n>": whose removal it is, so one under way in another process is left alone.
std::string removal_name() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool owner_gone(const std::string& name) {
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (pid <= 0 || end == name.c_str() || *end != '-') return false;
    return pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

Fd removals_folder(bool make) {
    auto data = marnel_data_dir();
    if (!data) return Fd();
    const fs::path dir = *data / "removing";
    if (make && !create_dirs(dir)) return Fd();
    return enter_folder(AT_FDCWD, dir.string(), Hold::Listing);
}

void clear_in(int folder) {
    std::vector<std::string> left;
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
        ::close(listing);
        return;
    }
    while (dirent* e = ::readdir(d))
        if (owner_gone(e->d_name)) left.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& name : left) (void)remove_tree_at(folder, name);
}

}  // namespace

Status remove_tree_whole(int parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        if (Fd removals = removals_folder(true)) {
            clear_in(removals.get());
            const std::string aside = removal_name();
            if (::renameat(parent, name.c_str(), removals.get(), aside.c_str()) == 0) {
                steps::reached("tree moved aside, not removed yet");
                Status removed = remove_tree_at(removals.get(), aside);
                // What cannot be removed (a folder the user may not write) goes back where it was
                // seen, so the failure the caller answers is there to be looked at.
                if (!removed) (void)::renameat(removals.get(), aside.c_str(), parent, name.c_str());
                return removed;
            }
        }
    }
    return remove_tree_at(parent, name);
}

void clear_cut_removals() {
    if (Fd removals = removals_folder(false)) clear_in(removals.get());
}

}  // namespace marnel
