// The pseudo-terminal layer: open a pseudo terminal of a size, start a program on its child
// side (in a session of its own, the terminal as its controlling terminal), resize it, wait for
// the child without releasing its process id, and end the child's whole process tree (the host
// form of `taskkill /F /T`).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace marnel::platform {

using marnel::Fd;

// Both sides of a pseudo terminal. The controlling side is non-blocking; both are close-on-exec.
struct PtyPair {
    Fd master;
    Fd slave;
};

Result<PtyPair> open_pty(uint16_t rows, uint16_t cols);
Status resize_pty(int master, uint16_t rows, uint16_t cols);

struct PtyCommand {
    std::string program;  // a path, or a name looked up on PATH
    std::vector<std::string> args;
    // Variables set (or, with nullopt, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> cwd;  // none: the child starts in this process's directory
};

// A terminal's first process. `kept`: it is marnel-pty-keeper (found beside the program), which
// runs the program below it and keeps whatever the program leaves behind as its own children,
// so that nothing of the terminal's tree is ever reparented out of reach; the keeper ends the
// way the program ended. Without the keeper beside the program, the program itself.
struct PtyChild {
    pid_t pid = -1;
    bool kept = false;
};

// Starts the program on the terminal's child side; answers the child. The child leads a new
// session and process group whose id is its process id.
Result<PtyChild> start_on_pty(const PtyPair& pty, const PtyCommand& cmd);

// Waits until the child has ended but leaves it unreaped, so that its process id (and with it
// its session and group id) cannot be handed to another process yet.
void wait_child_ended(pid_t pid);
// Reaps an ended (or ending) child; its process id is free afterwards.
void reap_child(pid_t pid);
// How an ended, unreaped child ended, without reaping it: its exit code, or 128 plus the
// signal that ended it; none while it runs.
std::optional<int> ended_child_status(pid_t pid);

// Ends every process of the session `leader` leads and every descendant of those, and waits
// until none of them is left running. The leader must not have been reaped: while it is held,
// no id this looks at can belong to another program. A kept leader is told to stay first, and
// is ended last, once nothing else of its tree runs: until then every orphan of the tree is its
// child, and the next look finds it. Its children that had left the session before the kill
// (a daemon the user started in the terminal, whose parent is gone) are not the terminal's any
// more, and are left running with what they started. A process is signalled only once
// everything below it is held, so short of descriptors it ends the tree from the bottom; out of
// them, it lets go of the reserve that keep_kill_reserve keeps and looks again, while no other
// kill looks, until what it signalled has ended (so each kill that needs the reserve finds it
// whole, however many run at once). When even then it can hold nothing whole, it signals the
// leader's own process group and calls
// `short_of_descriptors` (once) for the caller to give back what it can, then looks again.
// It goes on while it makes progress (processes end, fewer are left) and gives up after a long
// while without any, or a much longer one in all. Fails when it could not make sure that
// nothing of the tree runs any more, and always after that unseen signal: what it orphaned is
// out of reach.
Status kill_process_tree(const PtyChild& leader, const std::function<void()>& short_of_descriptors = {});
// Fills the reserve of descriptors that kill_process_tree falls back on, as far as there are
// descriptors left (not while a kill looks: its turn fills it after); call it before starting
// what a kill may have to end.
void keep_kill_reserve();

// The host's login shell: $SHELL when it names a program, else the user's shell in the
// password database, else /bin/sh.
std::string host_login_shell();

}  // namespace marnel::platform
