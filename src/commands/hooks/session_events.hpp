// The session-event file ~/.marnel/session-event.json that the agent's hook appends to: the
// SessionEvent record, the split of concatenated JSON values, and take_session_events, the one
// routine through which every reader (the page's poll, the remote server's watcher) consumes
// events, so that each appended event reaches exactly one reader once.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/file_read.hpp"
#include "support/record.hpp"

namespace marnel::hooks::session_events {

namespace fs = std::filesystem;

struct SessionEvent {
    std::string hook_event_name;
    std::string session_id;
    std::optional<std::string> transcript_path, source, reason, cwd, model, stop_reason, tool_name, message;

    static constexpr std::string_view record_name = "SessionEvent";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using E = SessionEvent;
        return std::make_tuple(rec::req("hook_event_name", &E::hook_event_name), rec::req("session_id", &E::session_id),
                               rec::opt("transcript_path", &E::transcript_path), rec::opt("source", &E::source),
                               rec::opt("reason", &E::reason), rec::opt("cwd", &E::cwd), rec::opt("model", &E::model),
                               rec::opt("stop_reason", &E::stop_reason), rec::opt("tool_name", &E::tool_name),
                               rec::opt("message", &E::message));
    }
};

// Cuts text into chunks: each JSON object (found by a scan that knows strings, so a "}{" inside
// a string does not cut), and each stretch that is no object (up to the next line or the next
// "{" that directly follows a "}"; in "}{{" that first "{" is dropped). A value never spans a
// line break. An object that does not end well on its line (an event cut short, with the next
// event appended to it) is cut where the objects that end the line begin, so those stay whole.
// White space between chunks is dropped. When `final` is false, a line not yet ended by a line
// feed is left for later: `consumed` tells how far the chunks reach.
struct Split {
    std::vector<std::string_view> chunks;
    size_t consumed = 0;
};
Split split_event_values(std::string_view text, bool final);

// One chunk read as a SessionEvent. The error names what is wrong and where, never the text.
Result<SessionEvent> parse_session_event(std::string_view chunk);

// read_session_event reads the file up to this size: events wait there while no reader takes them.
inline constexpr uint64_t kEventFileLimit = kGrowingFileLimit;

// ~/.marnel/session-event.json ("Could not find home directory").
Result<fs::path> session_event_path();

// Takes every event appended to the file so far and answers the chunks, in file order. The file
// is renamed away and read there (a new empty file takes its place), so an event that a hook
// appends meanwhile lands in the new file or in the taken one, and a taken file is read again
// until no hook holds it open (and for a moment after, for a hook that was just opening it). Where the folder may not
// be changed but the file may, the events are cut from the file itself under the flock the hook script takes while it
// appends. A file holding only white space is left alone (`discard`: it is emptied too, and the chunks are dropped).
// One take reads at most 64 MiB of a file. Errors: "Failed to read session event: {e}", "Failed to clear session event:
// {e}" (nothing taken, the file unchanged).
Result<std::vector<std::string>> take_session_events(bool discard = false);

// The commands' bodies.
Result<std::optional<SessionEvent>> read_session_event();
Result<std::vector<SessionEvent>> read_session_events();
Status clear_session_event();
Result<std::string> get_session_event_path();

}  // namespace marnel::hooks::session_events
