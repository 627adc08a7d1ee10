#include "support/removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "support/change_records.hpp"
#include "support/file_read.hpp"
#include "support/held_folder.hpp"
#include "support/step_points.hpp"

namespace marnel {

namespace {

namespace fs = std::filesystem;
namespace records = change_records;

// The app's folder for removals; what is in it is named as a change record (a tree "<pid>-<n>",
// or a record "<pid>-<n>.beside"), so one under way in another process is left alone.
Fd removals_folder(bool make) { return records::app_folder("removing", make); }

// A tree that cannot be moved into the app's folder, as it lies on another file system, is moved
// aside on its own: into a hidden folder made beside it, under a fixed name a level down, so the
// listing of a skills folder never takes it for a skill. The move is recorded in the app's folder
// before anything is made (the record "<pid>-<n>.beside": the folder's device and inode on the
// first line, its path after), so the next removal or the app's start finishes one cut short.
constexpr std::string_view kRecordSuffix = ".beside";
constexpr const char* kBesidePrefix = ".marnel-removing-";
constexpr const char* kBesideTree = "tree";
constexpr uint64_t kRecordLimit = 64 << 10;

std::string beside_name(const std::string& aside) { return kBesidePrefix + aside; }

// Finishes the removal a record tells of: its hidden folder goes, when the folder recorded is
// still the one at the recorded path (entered with links refused, so a folder on the way swapped
// for a link never leads it elsewhere); then the record goes. A record that does not read names
// no folder.
void finish_recorded(int removals, const std::string& record) {
    const std::string aside = record.substr(0, record.size() - kRecordSuffix.size());
    if (auto text = read_file_at(removals, record, kRecordLimit)) {
        const size_t nl = text->find('\n');
        unsigned long long dev = 0, ino = 0;
        if (nl != std::string::npos && std::sscanf(text->substr(0, nl).c_str(), "%llu %llu", &dev, &ino) == 2) {
            struct stat st {};
            auto held = open_folder_nofollow(fs::path(text->substr(nl + 1)));
            if (held && ::fstat(held->get(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
                (void)remove_tree_at(held->get(), beside_name(aside));
        }
    }
    (void)::unlinkat(removals, record.c_str(), 0);
}

void clear_in(int folder) {
    for (const auto& name : records::left_by_gone(folder)) {
        struct stat st {};
        if (name.ends_with(kRecordSuffix) && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            finish_recorded(folder, name);
        else (void)remove_tree_at(folder, name);
    }
}

// Removes the folder `name` of `parent` by way of a hidden folder beside it; none when it cannot
// be moved there, and then nothing of the way is left (the caller removes it where it is).
std::optional<Status> remove_beside(int parent, const std::string& name, int removals, const std::string& aside) {
    struct stat folder {};
    const fs::path where = held_path(parent);
    if (where.empty() || ::fstat(parent, &folder) != 0) return std::nullopt;
    const std::string record = aside + std::string(kRecordSuffix);
    const std::string hidden = beside_name(aside);
    const std::string text = std::to_string(static_cast<unsigned long long>(folder.st_dev)) + " " +
                             std::to_string(static_cast<unsigned long long>(folder.st_ino)) + "\n" + where.string();
    if (!records::write(removals, record, text)) return std::nullopt;
    auto forget = [&] { (void)::unlinkat(removals, record.c_str(), 0); };
    if (::mkdirat(parent, hidden.c_str(), 0700) != 0) {
        forget();
        return std::nullopt;
    }
    steps::reached("hidden folder made beside the tree");
    Fd in = enter_folder(parent, hidden);
    if (!in || ::renameat(parent, name.c_str(), in.get(), kBesideTree) != 0) {
        (void)::unlinkat(parent, hidden.c_str(), AT_REMOVEDIR);
        forget();
        return std::nullopt;
    }
    steps::reached("tree moved aside beside it, not removed yet");
    Status removed = remove_tree_at(in.get(), kBesideTree);
    // What cannot be removed goes back where it was seen, as from the app's folder.
    if (!removed) (void)::renameat(in.get(), kBesideTree, parent, name.c_str());
    (void)::unlinkat(parent, hidden.c_str(), AT_REMOVEDIR);
    steps::reached("tree removed beside it, record not yet");
    forget();
    return removed;
}

}  // namespace

Status remove_tree_whole(int parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        if (Fd removals = removals_folder(true)) {
            clear_in(removals.get());
            const std::string aside = records::new_name();
            if (::renameat(parent, name.c_str(), removals.get(), aside.c_str()) == 0) {
                steps::reached("tree moved aside, not removed yet");
                Status removed = remove_tree_at(removals.get(), aside);
                // What cannot be removed (a folder the user may not write) goes back where it was
                // seen, so the failure the caller answers is there to be looked at.
                if (!removed) (void)::renameat(removals.get(), aside.c_str(), parent, name.c_str());
                return removed;
            }
            if (errno == EXDEV)
                if (auto removed = remove_beside(parent, name, removals.get(), aside)) return *removed;
        }
    }
    return remove_tree_at(parent, name);
}

void clear_cut_removals() {
    if (Fd removals = removals_folder(false)) clear_in(removals.get());
}

}  // namespace marnel
