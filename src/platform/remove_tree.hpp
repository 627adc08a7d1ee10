// Removal of a folder tree that never follows a symbolic link: each level is opened relative
// to its parent with links refused, so a link anywhere in the tree (or swapped in while the
// removal runs) is unlinked itself and what it points to survives.
#pragma once
#include <string>

#include "support/result.hpp"

namespace marnel::platform {

// Removes the entry `name` of a folder the caller holds (support/held_folder.hpp): a link or
// file is unlinked, a folder is emptied and removed. The error is the system's text; what was
// removed before stays removed.
Status remove_tree_nofollow_at(int parent, const std::string& name);

// Removes the folder `folder`, which the caller holds open for reading and found as the entry
// `name` of the held folder `parent`: what is in it is removed through that descriptor, so the
// folder that goes is the one the caller looked at, whatever is renamed meanwhile; the folder
// itself goes last, and only while `name` still names it.
Status remove_held_folder_at(int parent, const std::string& name, int folder);

}  // namespace marnel::platform
