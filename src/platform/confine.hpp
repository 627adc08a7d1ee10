// Children confined by the kernel (Linux's Landlock): a child started under a Confinement, and
// every program it starts in turn, reaches on the file system only what the rules grant, judged
// on the path as it resolves at each access (a link or a folder swapped meanwhile leads nowhere
// else), and, where the kernel offers it, no TCP and no signal or abstract socket outside.
// The rules are made from descriptors the caller holds, so a right goes to the folder the caller
// checked, not to a name.
#pragma once
#include <cstdint>
#include <string>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace marnel::platform {

// The Landlock ABI version this process can use, probed once: 0 when the kernel has none, it is
// switched off at boot or the call is filtered, or a test turned it off.
int confinement_abi();
// The one line that tells the user confinement is not there ("" when it is).
std::string confinement_notice();
// A test seam: 0 makes confinement_abi() answer 0 from now on (as on a kernel without it); -1
// puts the probe's answer back.
void set_confinement_abi_for_tests(int abi);

// What a rule grants beneath a folder (or on one file).
enum ConfineAccess : unsigned {
    kConfineRead = 1u << 0,     // read files, list folders
    kConfineExecute = 1u << 1,  // run the files (and read them)
    kConfineWrite = 1u << 2,    // make, change, rename and remove files, folders and links
    kConfineDevice = 1u << 3,   // read, write and control a device (/dev/null)
};

class Confinement {
public:
    // Nothing on the file system is granted until a rule adds it; TCP connects and binds are
    // refused unless `network` (kernels with ABI 4 and later); signals and abstract sockets outside
    // the child's own domain are refused (ABI 6 and later). Fails where confinement_abi() is 0.
    static Result<Confinement> create(bool network);

    // Grants `access` beneath the folder, or on the file, that `fd` holds (an O_PATH descriptor is
    // enough). Rights that only folders have are dropped for a file.
    Status allow(int fd, unsigned access);
    // The same for a path, opened here with links followed: for the system's own folders and
    // files, which no repository can move. A path that does not exist grants nothing and is no
    // failure.
    Status allow_path(const std::string& path, unsigned access);

    // Grants running the program at `path` (links followed) and what the kernel runs to start it:
    // an executable's loader, a script's interpreter (through `env`, the program it names on the
    // search path). A path that names no file grants nothing and is no failure.
    Status allow_program(const std::string& path);

    int fd() const { return ruleset_.get(); }
    int abi() const { return abi_; }

private:
    Confinement(Fd ruleset, int abi) : ruleset_(std::move(ruleset)), abi_(abi) {}
    Fd ruleset_;
    int abi_ = 0;
};

// Restricts the calling thread, and whatever it starts from now on, to the rules; for good. The
// process runner calls it on a thread of its own that only starts the child.
Status confine_this_thread(const Confinement& rules);

}  // namespace marnel::platform
