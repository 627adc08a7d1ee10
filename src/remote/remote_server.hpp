// RemoteServer: the process's handle on the remote access server (start, stop, what runs), the
// record the desktop interface is shown, and the start at launch. Each start makes a new run
// (token, routes, a listener on 127.0.0.1 and ::1) and stops the one before. A run serves the
// App it was started for.
#pragma once
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/base/call.hpp"
#include "support/json.hpp"
#include "support/record.hpp"
#include "support/result.hpp"

namespace marnel::remote {

struct RemoteServerInfo {
    uint16_t port = 0;
    std::string token;
    std::string url;
    static constexpr std::string_view record_name = "RemoteServerInfo";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using I = RemoteServerInfo;
        return std::make_tuple(rec::req("port", &I::port), rec::req("token", &I::token), rec::req("url", &I::url));
    }
};
json::Ordered to_json(const RemoteServerInfo& info);

class Listener;

class RemoteServerSlot {
public:
    RemoteServerSlot();
    ~RemoteServerSlot();

    // Stops a running server, then starts a new run ("PtyManager not found", "Failed to bind:
    // {e}", "Failed to get address: {e}", or no token when the random source fails). The port
    // is held on 127.0.0.1 and on ::1 ("Failed to bind: [::1]:{port}: {e}" when another
    // program holds it there), or on 127.0.0.1 alone where the system has no IPv6 on loopback.
    // A page folder that another user could have changed refuses the start ("Not serving the
    // remote page from {folder}: {why}").
    // A start on a fixed port waits until the replaced run's listener has closed.
    Result<RemoteServerInfo> start(const std::shared_ptr<commands::App>& app, std::optional<uint16_t> port);
    // Stops the running server (if any). Its sessions handle no message from now on and are
    // closed within a few seconds, cut when their client does not take the close frame. Logs
    // "[RemoteServer] Stopped".
    void stop();
    std::optional<RemoteServerInfo> info();

private:
    void stop_locked();

    std::mutex m_;
    std::shared_ptr<Listener> running_;  // the stop signal of the running server
    std::optional<RemoteServerInfo> info_;
    std::shared_future<void> last_closed_;  // the last stopped run's listener has closed
};

// The process's one slot (never destroyed: a run's threads may outlive main).
RemoteServerSlot& server_slot();

// The task the setup hook starts when the settings ask for remote access: starts and logs
// "[RemoteServer] Auto-started on {url}" or "[RemoteServer] Auto-start failed: {e}".
void auto_start_remote_server(std::shared_ptr<commands::App> app, std::optional<uint16_t> port);

// Test seams (marnel-invoke flags); the shipped program never sets them.
struct Seams {
    // The resource folder the shell reports (otherwise the executable's folder).
    std::optional<std::filesystem::path> resource_dir;
};
Seams& seams();

}  // namespace marnel::remote
