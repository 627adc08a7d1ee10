/*
 * Tells live changes from abandoned ones by the pid at the front of each record's name. new_name
 * builds that name, owner_gone parses it back and asks the system about the process, and
 * left_by_gone runs a folder's listing through owner_gone.
 */
#include "support/change_records.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "support/atomic_file.hpp"
#include "support/folder_listing.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"

namespace marnel::change_records {

std::string new_name() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool owner_gone(const std::string& name) {
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (pid <= 0 || end == name.c_str() || *end != '-') return false;
    // Signal 0 delivers nothing, it just asks whether the pid exists. EPERM means that it does, so
    // ESRCH alone counts as gone.
    return pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

Fd app_folder(const std::string& name, bool make) {
    auto data = marnel_data_dir();
    if (!data) return Fd();
    const fs::path dir = *data / name;
    if (make && !create_dirs(dir)) return Fd();
    return enter_folder(AT_FDCWD, dir.string(), Hold::Listing);
}

bool write(int folder, const std::string& name, std::string_view text) {
    auto written = write_file_atomic_at(folder, name, text, [] { return true; });
    return written && *written;
}

std::vector<std::string> left_by_gone(int folder) {
    std::vector<std::string> out;
    (void)names_in_folder(folder, out);
    // A name with no pid before a "-", such as "notes", is dropped as well.
    std::erase_if(out, [](const std::string& name) { return !owner_gone(name); });
    return out;
}

}  // namespace marnel::change_records
