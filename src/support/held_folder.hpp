// Folders held open by descriptor, so that what is checked about a folder and what is then done
// in it happen in the same place, even while another process renames things on the way or swaps
// a folder for a link. Links are followed only where the caller trusts them: in the folder it
// opens as its root (the user's own folders, a project the user opened), and inside a project
// while they stay inside it. What is done in a held folder is here too: entering a folder or
// opening or making a file by name with links refused, and removing a tree without following one.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace marnel {

// Opens a folder, links followed, as a place to act in by name (not to list). Errors: the
// system's text.
Result<Fd> open_folder(const std::filesystem::path& dir);

// Opens the folder at an absolute path that holds no link (a canonical path), entering each
// folder on the way by its name in the one before with links refused, from "/" on. `each` is
// shown every folder held on the way, the last one included. A folder that has become a link or
// gone since the path was resolved fails the walk with the system's text.
Result<Fd> open_folder_nofollow(const std::filesystem::path& absolute, const std::function<void(int fd)>& each = {});

// How a folder entered by name is held: by its name only, to act in by name (O_PATH), or open for
// reading as well, to list it. Both refuse to enter a link.
enum class Hold { Name, Listing };

// Enters the folder `name` of the held folder `parent` with a link refused (ELOOP) and anything
// but a folder too (ENOTDIR). `parent` may be AT_FDCWD and `name` a path: only its last step is
// then refused as a link. An empty Fd with errno set when it fails.
Fd enter_folder(int parent, const std::string& name, Hold hold = Hold::Name);

// Enters each of `steps` from the held folder `from`, each by its name in the one before with
// links refused. None when one is missing or no folder: nothing can be at the path then. A link
// on the way fails the walk with the system's text for it. With `make`, a missing folder is made,
// in the folder held before it, and anything but a folder on the way fails the walk.
Result<std::optional<Fd>> enter_folders(Fd from, const std::vector<std::string>& steps, bool make = false);

// Opens the entry `name` of the held folder `folder` for reading, a link refused (ELOOP), without
// waiting on a pipe and never as a controlling terminal. An empty Fd with errno set when it fails.
Fd open_file_in(int folder, const std::string& name);

// Makes the file `name` in the held folder `folder` with `mode`, open for writing; fails (errno
// set, an empty Fd) when anything is there already, a link included.
Fd create_file_in(int folder, const std::string& name, mode_t mode);

// Removes the entry `name` of a held folder, never following a link: a link or file is unlinked,
// a folder is emptied (each level entered with links refused, so a link anywhere in the tree, or
// swapped in meanwhile, is unlinked itself and what it points to survives) and removed. The error
// is the system's text; what was removed before stays removed.
Status remove_tree_at(int parent, const std::string& name);

// Removes the folder `folder`, which the caller holds open for reading and found as the entry
// `name` of the held folder `parent`: what is in it is removed through that descriptor, so the
// folder that goes is the one the caller looked at, whatever is renamed meanwhile; the folder
// itself goes last, and only while `name` still names it.
Status remove_held_folder_at(int parent, const std::string& name, int folder);

// Where a held folder is now, as the system names it; empty when it cannot tell.
std::filesystem::path held_path(int fd);

// Whether two descriptors (or a descriptor and a path's metadata) are the same file.
bool same_file(int fd, const struct stat& other);

// An entry of a held folder: the folder and the entry's name in it. The entry need not exist.
struct Place {
    Fd folder;
    std::string name;
    // The entry's path as the system names it now (for messages and in-process lock keys).
    std::filesystem::path shown() const;
};

// Where `path` leads as the system walks it: every link on the way followed, to the first part
// that does not exist; the rest as written.
Result<std::filesystem::path> physical_path(const std::filesystem::path& path);

// The words between a path and where it leads in the error of a place that leads out of its project.
inline constexpr std::string_view kLeadsOutside = " leads outside the project folder, to ";

// Whether a write to `path` lands inside the folder `project` once every link on the way is
// followed (the project folder's own included; parts that do not exist yet count as written).
// A project folder comes from outside, and a cloned repository may hold a link to anywhere.
// Fails with "{path} leads outside the project folder, to {where}", or the system's text for a
// loop of links. A check by path only: acting on its answer is for place_in_project.
Status check_inside_project(const std::filesystem::path& path, const std::filesystem::path& project);

// The place where `path` (the project folder `project` joined with a relative path) is read or
// written, found by descriptor: the project folder is opened (links followed, like any folder
// the user opens), then each part entered by its name in the folder held before it. A link is
// followed as the system would, but only while it stays inside the project; the place's name
// is never a link (a link there is followed to where it leads). So a folder swapped for a link
// meanwhile is never followed out of the project, and what is done at the place happens inside.
// With `make_folders`, missing folders are made: the project folder, and those below it on the
// way before any link. Without it, a missing folder on the way (or a file where one should be)
// answers none. Errors: "{path} leads outside the project folder, to {where}", or the system's
// text (a loop of links, a folder that cannot be made or entered).
Result<std::optional<Place>> place_in_project(const std::filesystem::path& project, const std::filesystem::path& path,
                                              bool make_folders);

// The entry that `path` (the project folder `project` joined with a relative path) names, found
// as place_in_project finds a place, except that the entry's own name is never followed: a link
// there is the entry, so what is done to the entry is done to the link. A path that ends in "."
// or ".." names the folder it leads to, as the entry of the folder above it that it was entered
// by. None when a folder on the way is missing; the entry itself need not exist. Errors as
// place_in_project's.
Result<std::optional<Place>> entry_in_project(const std::filesystem::path& project, const std::filesystem::path& path);

// The folder that `path` (the project folder joined with a relative path) leads to, held, found
// as place_in_project finds a place with its last step entered too. None when it or a folder on
// the way is missing or not a folder; the project folder itself is no folder inside it, and
// fails like one outside: "{path} leads outside the project folder, to {where}".
Result<std::optional<Fd>> folder_in_project(const std::filesystem::path& project, const std::filesystem::path& path);

// Whether the held folder is `folder` or lies below it, by the folders above it as the system
// sees them now.
bool held_within(int fd, const struct stat& folder);

// A path that leads to the held folder itself for as long as the descriptor is open, whatever it
// is named by then: for the calls that take a path (a listing, a read of a file in it).
std::filesystem::path path_through(int fd);

}  // namespace marnel
