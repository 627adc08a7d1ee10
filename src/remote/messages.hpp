// The remote protocol's messages: what a client sends (one JSON object or array per text frame,
// tagged by `type`) and the five kinds of message the server sends back, in their exact wire
// form.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pty/pty_event.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::remote {

struct Auth {
    std::string token;
};
struct PtyWrite {
    std::string id, data;
};
struct PtyResize {
    std::string id;
    uint16_t cols = 0, rows = 0;
};
struct PtySpawn {
    std::string id;
    uint16_t cols = 0, rows = 0;
    std::optional<std::string> cwd;
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> session_id;
};
struct PtyKill {
    std::string id;
};
struct Invoke {
    std::string request_id, command;
    json::Value args;
};
struct StartWatch {
    std::string watch_id, path;
};
struct StopWatch {
    std::string watch_id;
};

using ClientMessage = std::variant<Auth, PtyWrite, PtyResize, PtySpawn, PtyKill, Invoke, StartWatch, StopWatch>;

// Deepest nesting a client message may have, its own object or array counting as the first.
inline constexpr size_t kMaxMessageDepth = 127;

// Reads the text of one frame. The error describes the fault for diagnostics only; no caller
// shows, logs or sends it.
Result<ClientMessage> parse_client_message(std::string_view text);

// A frame that did not read but is an Invoke in every way save one a bound of the reader
// refuses (nesting deeper than kMaxMessageDepth, more values than the room of a tree of its
// size): its request_id and the error it is answered with ("The command was not run: its
// message {why}"), so the client is told rather than left waiting. None for any other frame
// that does not read, which is dropped.
struct RefusedInvoke {
    std::string request_id;
    std::string error;
};
std::optional<RefusedInvoke> refused_invoke(std::string_view text);

// The server's messages, each one compact JSON object with "type" first.
std::string auth_result(bool success, std::optional<std::string_view> error = std::nullopt);
std::string pty_output(std::string_view id, std::string_view bytes);
std::string pty_exit(std::string_view id);
// A command's outcome: its value as "result" (null included) or its error text as "error".
std::string invoke_result(std::string_view request_id, const Result<json::Value>& outcome);
std::string file_changed(std::string_view watch_id, const std::optional<json::Value>& data);

// The frames for items of the terminal broadcast taken together: each terminal's output joined
// into one "PtyOutput" up to its next exit, each exit its own "PtyExit". Every terminal's own
// items keep their order; a terminal's frame goes where its first item was.
std::vector<std::string> pty_frames(const std::vector<pty::PtyEvent>& items);

// Appends `s` as a JSON string; invalid UTF-8 is written as U+FFFD so the frame stays text.
void append_json_string(std::string& out, std::string_view s);

}  // namespace marnel::remote
