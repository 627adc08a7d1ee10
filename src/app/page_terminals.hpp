// The platform's own pseudo-terminal service for the page: terminals of its own, apart from the
// app's terminal commands and their registry, each named by its child's process id. The page
// reads a terminal's output by asking for it; what it has not asked for waits (up to a bound,
// then the child waits too). A process id this service did not start names nothing here.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace marnel::pty {
class PtyManager;
}

namespace marnel::app {

struct TerminalSpawn {
    std::string file;  // a path, or a name looked up on PATH
    std::vector<std::string> args;
    uint16_t cols = 80;
    uint16_t rows = 24;
    std::optional<std::string> cwd;
    std::map<std::string, std::string> env;  // set on top of this process's environment
};

class PageTerminals {
public:
    // Output a terminal holds for the page before its child is held back.
    static constexpr size_t kBacklog = 1 << 20;

    PageTerminals();
    ~PageTerminals();  // ends every terminal still open
    PageTerminals(const PageTerminals&) = delete;
    PageTerminals& operator=(const PageTerminals&) = delete;

    // Each answer is given exactly once, on any thread; none of these waits for the child.
    void spawn(TerminalSpawn s, std::function<void(Result<pid_t>)> done);
    void write(pid_t pid, std::string data, std::function<void(Status)> done);
    // The output written since the last read (waiting until there is some), or none once the
    // terminal's output has ended (also when it is killed meanwhile).
    void read(pid_t pid, std::function<void(Result<std::optional<std::string>>)> done);
    Status resize(pid_t pid, uint16_t cols, uint16_t rows);
    // Ends the terminal's process tree; the terminal is gone afterwards.
    void kill(pid_t pid, std::function<void(Status)> done);
    // The child's exit code once it has ended (128 plus the signal that ended it).
    void exit_status(pid_t pid, std::function<void(Result<int>)> done);

    struct Outputs;  // the terminals' state, shared with their threads

private:
    std::shared_ptr<Outputs> out_;
    std::shared_ptr<pty::PtyManager> ptys_;
};

}  // namespace marnel::app
