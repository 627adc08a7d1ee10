// Files dragged onto the window, as the page hears of them: the local paths in a dragged
// "text/uri-list", the events' payload text, and the order of "drag-enter", "drag-over",
// "drag-drop" and "drag-leave" for one drag whose file list arrives some time after it began.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marnel::platform {

// The local file paths named by a uri-list, in order. Lines end in CRLF (a bare LF is taken
// too); blank lines and lines starting with '#' are comments. Only file URIs of this machine
// count: host empty, "localhost" or local_host (compared without case). A URI of another
// scheme or host is left out, and so is one with a bad escape, an escape that encodes NUL or
// '/', a fragment, or a path that is not UTF-8 (the page could not type it as it is).
std::vector<std::string> paths_from_uri_list(std::string_view text, std::string_view local_host = {});

// One event's payload: {"paths": [...], "position": {"x": X, "y": Y}}.
std::string drag_payload(const std::vector<std::string>& paths, double x, double y);

// One drag at a time. The window reports what the pointer does and when the dragged file list
// has arrived; the page hears "drag-enter" once the list is there (at the latest position),
// "drag-over" for each later motion, then either "drag-drop" or "drag-leave". A drop before
// the list arrived is heard as enter and drop once it does.
class DragSequence {
public:
    using Emit = std::function<void(std::string_view event, const std::string& payload)>;
    explicit DragSequence(Emit emit) : emit_(std::move(emit)) {}

    // True when this motion starts a drag: the caller then fetches the file list.
    bool motion(double x, double y);
    void paths_arrived(std::vector<std::string> paths);
    // True when the drop was reported now; false when it waits for the file list.
    bool drop(double x, double y);
    void leave();
    bool active() const { return state_ != State::Idle; }

private:
    enum class State { Idle, Fetching, Entered, Dropping };
    void send(std::string_view event);

    Emit emit_;
    State state_ = State::Idle;
    std::vector<std::string> paths_;
    double x_ = 0, y_ = 0;
};

}  // namespace marnel::platform
