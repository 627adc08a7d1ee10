// PtyManager: the process's terminal registry. Spawns terminals under caller-chosen ids, writes
// to, resizes and kills them, keeps their recorded working directories, and offers the remote
// side a broadcast of their output and exits.
//
// The registry lock covers only lookup, insert and remove, and a lookup comes before a terminal's
// own locks: a slow spawn or a kill holds up only its own terminal. A write never waits for a
// child that does not read its input: what the terminal does not take at once waits in the
// terminal's input queue (bounded), and its answer comes when the child has taken it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pty.hpp"
#include "pty/output_sink.hpp"
#include "pty/pty_event.hpp"
#include "support/result.hpp"

namespace marnel::pty {

struct SpawnRequest {
    std::string id;
    uint16_t cols = 80;
    uint16_t rows = 24;
    std::optional<std::string> cwd;
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> session_id;
    std::optional<std::string> default_shell;
    bool enable_agent_teams = false;
};

struct Session;
class InputPump;

// What a Claude terminal's command line needs of the agent's settings, which the registry's owner
// knows: the agent's project folder for a working directory (none: the line asks nothing of it)
// and the WSL distribution the settings name. Asked outside every lock while a terminal is being
// started: the folder for a Claude command line, the distribution for a "wsl" shell where there
// is a wsl.exe. A lookup left empty finds nothing.
struct AgentLookup {
    std::function<std::optional<std::filesystem::path>(const std::optional<std::string>& cwd)> project_folder;
    std::function<std::optional<std::string>()> wsl_distro;
};

// spawn's answer to a working directory or an argument that holds a NUL byte.
inline constexpr const char* kNulInRequest = "A terminal's working directory or arguments cannot hold a NUL byte";

class PtyManager {
public:
    PtyManager();  // without lookups: no project folder, no distribution
    explicit PtyManager(AgentLookup lookup);
    ~PtyManager();
    PtyManager(const PtyManager&) = delete;
    PtyManager& operator=(const PtyManager&) = delete;

    // Starts the shell with the Claude command line (or a plain shell) for the request. An id
    // that is registered (or being spawned) starts nothing and answers success; a request whose
    // working directory or arguments hold NUL starts nothing and answers kNulInRequest.
    Status spawn(std::shared_ptr<OutputSink> sink, const SpawnRequest& req);

    // Starts a program the caller chose on a new terminal (hosts and benchmarks that run their
    // own child); otherwise exactly like spawn. `recorded_cwd` is what get_cwd answers.
    Status start(std::shared_ptr<OutputSink> sink, const std::string& id, uint16_t cols, uint16_t rows,
                 platform::PtyCommand cmd, std::string recorded_cwd);

    // Writes the bytes into the terminal's input. `done` gets the answer: success once every
    // byte is in the terminal, "PTY not found", the input queue's kInputFull, or the text of a
    // failed write (also for input still waiting when the terminal is killed). It is called on
    // this thread when the write settles at once, otherwise later on the registry's pump thread.
    void write(const std::string& id, std::string data, std::function<void(Status)> done);
    Status resize(const std::string& id, uint16_t cols, uint16_t rows);
    // Removes the terminal and ends its whole process tree. A kill that could not make sure the
    // tree ended (no descriptor left to look with, or processes that do not end) says so; the
    // terminal is gone all the same.
    Status kill(const std::string& id);
    // The same, answered through `done`: the terminal is removed at once, and its tree is ended
    // on a thread of the kill's own, where `done` is called ("PTY not found" at once, here).
    void kill(const std::string& id, std::function<void(Status)> done);
    // Kills every terminal, as kill does each (a host that ends its terminals with itself).
    void kill_all();
    Result<std::string> get_cwd(const std::string& id);
    Status set_cwd(const std::string& id, std::string cwd);

    // A new receiver of the terminal broadcast, which every terminal sends into; it gets the
    // items sent from now on.
    PtyBroadcast::Receiver subscribe_output();

    // The child's process id (tests and diagnostics).
    std::optional<pid_t> pid_of(const std::string& id);

private:
    // The id's entry, waited for when its spawn is still under way; null when none is ready.
    std::shared_ptr<Session> find_ready(const std::string& id);
    // Registers a new entry for the id; null when the id is already taken.
    std::shared_ptr<Session> reserve(const std::string& id);
    void unregister(const std::string& id, const std::shared_ptr<Session>& s);
    // Takes the id's entry out of the registry; null when there is none.
    std::shared_ptr<Session> take(const std::string& id);
    // Ends a terminal taken out of the registry: its input, its threads and its process tree.
    static Status end_terminal(std::shared_ptr<Session> s);
    // Reserves the id (answering success at once when it is taken), lets `prepare` choose the
    // command and the recorded directory outside every lock, and starts the terminal.
    Status reserve_and_launch(std::shared_ptr<OutputSink> sink, const std::string& id, uint16_t cols, uint16_t rows,
                              const std::function<platform::PtyCommand(std::string&)>& prepare);
    Status launch(const std::shared_ptr<Session>& s, const std::string& id, std::shared_ptr<OutputSink> sink,
                  uint16_t cols, uint16_t rows, const platform::PtyCommand& cmd);
    std::optional<PtyBroadcast::Sender> broadcast_sender();
    InputPump& pump();

    AgentLookup lookup_;
    std::mutex registry_m_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    std::mutex broadcast_m_;
    std::optional<PtyBroadcast::Sender> output_tx_;
    std::mutex pump_m_;
    std::unique_ptr<InputPump> pump_;  // started by the first write that has to wait
};

// Blocks until no kill of any registry of the process is under way: a program that ends calls
// it first, so what its last kills were ending does not run on without it (the threads that end
// them go with the process). A kill counts from its call until its tree is ended or given up.
void wait_for_kills();

// The child's environment on top of this process's: the terminal variables, and the agent-teams
// switch when it is on.
std::map<std::string, std::optional<std::string>> terminal_env(bool enable_agent_teams);

// The folder lists at least one entry with the extension "jsonl": the Claude command line then
// continues the project's last session.
bool project_has_sessions(const std::filesystem::path& folder);

}  // namespace marnel::pty
