// Child processes run and waited for: argv only (never a shell), standard input from /dev/null,
// both output pipes drained together, a session of their own with no controlling terminal, no
// descriptor of the app's but the three standard ones (and one the caller hands on), and optional
// limits (time, output, memory) at which the whole process group is killed.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::platform {

class Confinement;

struct RunOptions {
    std::optional<std::filesystem::path> cwd;
    // Variables set (or, with nullopt, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::chrono::milliseconds> timeout;
    // At most this many bytes from both streams together: a child that sends more is killed
    // with its process group, and what it sent beyond the limit is not kept.
    std::optional<uint64_t> output_limit;
    // The child's data segment (heap and other private writable memory), set before the program
    // starts; what it starts inherits it. A child at the limit gets no more memory and fails.
    std::optional<uint64_t> memory_limit;
    bool capture_stderr = true;
    // A descriptor of this process the child gets as its descriptor 3, without close-on-exec, so
    // that the child and what it starts reach the folder it holds as /proc/self/fd/3, whatever
    // is renamed on the folder's path meanwhile. -1: none.
    int pass_fd = -1;
    // When set, standard output is handed over piece by piece as it arrives, on the calling
    // thread, and `out` stays empty: a large output is never held whole.
    std::function<void(std::string_view)> on_out;
    // The child's output goes to files in memory instead of pipes, read once it has ended: a
    // child that changes things in steps of its own (an installer) and is left running when
    // this process is killed then never dies on its next write, and finishes. No time or output
    // limit and no on_out with it.
    bool outlives_caller = false;
    // When set, the child and all it starts are held to these rules by the kernel (see
    // confine.hpp); a child that cannot be confined is not started.
    const Confinement* confinement = nullptr;
    // The child is killed by the kernel when this process ends, however it ends: a child the app
    // runs only for an answer (a git that reads) has nobody to answer once the app is gone, and
    // one waiting on a FIFO would wait for ever. Not with outlives_caller.
    bool dies_with_app = false;
};

struct RunOutput {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    bool timed_out = false;
    bool output_exceeded = false;
    std::string out;
    std::string err;
    bool success() const { return exit_code == 0 && !timed_out && !output_exceeded; }
};

// The failure of a start whose program name, an argument, a variable of the environment or the
// working directory holds NUL: the system would cut the text there and start something else
// than asked, so nothing is started.
inline constexpr const char* kNulInCommand =
    "A program's name, arguments, environment or working directory cannot hold a NUL byte";
bool command_holds_nul(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env,
                       const std::optional<std::string>& cwd);

// Fails only when the program cannot be started: with the system's message, or kNulInCommand.
Result<RunOutput> run(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts = {});

// Starts a program and leaves it running (editors, the file manager, sounds); it is reaped in
// the background so it never lingers as a zombie.
Status launch_detached(const std::string& program, const std::vector<std::string>& args,
                       const std::optional<std::filesystem::path>& cwd = std::nullopt);

// This process's environment with `extra` laid over it ("KEY=value" texts for exec). Its PATH
// is the folders of program_search_dirs(), so a child looks programs up where this process does,
// wherever it runs.
std::vector<std::string> merged_env(const std::map<std::string, std::optional<std::string>>& extra);

// This program's file as it was when first asked (ask at start: once an update has replaced
// the file, the running process no longer sees its path). Empty when it cannot be told.
std::filesystem::path program_path();

// The folders programs are looked up in: the absolute entries of `path` (this process's PATH
// when none is given), in order. An empty or relative entry names a folder by the working
// directory, which is not the same at the look-up and in a child started in another folder, so
// it never counts; with no absolute entry, /usr/local/bin, /usr/bin and /bin serve.
std::vector<std::string> program_search_dirs(std::optional<std::string_view> path = std::nullopt);

// The one look-up of a program by name (the host form of `where`), used for every start: the
// first executable file of that name in program_search_dirs(); a name holding "/" is taken from
// this process's working directory. The answer is always absolute, so the program found is the
// program started, whatever folder the child is started in.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace marnel::platform
