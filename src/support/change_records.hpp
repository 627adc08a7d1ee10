// Records of the app's own changes of several steps (a tree moved aside and then emptied, a
// transcript removed and then its index entry), each a file in a folder of ~/.marnel, written
// whole before the change's first step and removed after its last. A record is named
// "<pid>-<n>" after the process making the change: one whose process has gone was cut short (a
// kill, a crash) and is finished by whoever comes next; one of a process that runs is under way.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"

namespace marnel::change_records {

// A name no other change of any running process has: "<pid>-<n>".
std::string new_name();

// Whether `name` begins with the pid of a process that has gone (never this one's).
bool owner_gone(const std::string& name);

// The folder ~/.marnel/<name>, held for listing and acting in by name; made first with `make`.
// An empty Fd when it cannot be had (no home, a read-only ~/.marnel).
Fd app_folder(const std::string& name, bool make);

// Writes `text` as the record `name` of the held folder, whole or not at all; false when it
// cannot (the change then goes on unrecorded).
bool write(int folder, const std::string& name, std::string_view text);

// The entries of the held folder left by processes that have gone, in listing order.
std::vector<std::string> left_by_gone(int folder);

}  // namespace marnel::change_records
