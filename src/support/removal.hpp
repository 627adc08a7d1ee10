// Removing a whole folder tree as one step for everyone who looks: the tree is first moved, in
// one rename, out of the folder that listed it into a folder of the app's own (~/.marnel/removing),
// and emptied there, so a removal cut short (a kill, a crash) never leaves half a tree in its
// place (a skill that is still listed with part of its files gone). A tree on another file system
// than that folder is moved, in one rename, a level down into a hidden folder made beside it, the
// move recorded in the app's folder first. What such a removal leaves, in the app's folder or
// beside the tree, is removed by the next removal and at the app's start.
#pragma once
#include <string>

#include "support/result.hpp"

namespace marnel {

// The hidden folder a tree on another file system is emptied in, beside its place
// (".marnel-removing-<pid>-<n>", the tree inside it): what git lists of a project takes such a
// folder for ignored, and a commit leaves it out, whether a removal under way or a killed one
// left it, so the half-removed skill of a project never lands in a commit.
inline constexpr const char* kRemovalsBesideIgnored = ".marnel-removing-[0-9]*-[0-9]*/";
inline constexpr const char* kRemovalsBesidePathspec = ":(top,exclude,glob)**/.marnel-removing-[0-9]*-[0-9]*/**";

// Removes the entry `name` of the held folder `parent` as remove_tree_at does (a link is removed
// as a link, nothing is followed). Where the app's folder for removals cannot be had, or the tree
// can be moved neither there nor beside itself (a mount point), it is removed where it is; what a
// failed removal could not remove is put back in its place.
Status remove_tree_whole(int parent, const std::string& name);

// Removes what removals of processes that have ended left in the app's folder for removals.
void clear_cut_removals();

}  // namespace marnel
