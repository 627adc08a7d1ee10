/*
 * Turns a dragged "text/uri-list" into local paths and tracks one drag as a small state machine.
 * The text is split into lines, and each candidate passes scheme, host, escape and UTF-8 checks
 * before it becomes a path. DragSequence keeps the latest pointer position and the path list, and
 * send packs both into every event it emits. Events depend on the state: nothing is emitted until
 * paths_arrived has supplied the list, and leave or a finished drop returns to Idle with the list
 * cleared.
 */
#include "platform/file_drop.hpp"

#include <optional>

#include "support/json.hpp"
#include "support/percent.hpp"
#include "support/utf.hpp"

namespace marnel::platform {

namespace {

// Folds ASCII letters only and ignores the locale; other bytes, UTF-8 ones included, compare
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text_any_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// An escaped NUL would cut the path short and an escaped '/' would change which folders it
// walks through; neither names a real file.
std::optional<std::string> unescape_path(std::string_view s) { return percent_decode(s, std::string_view("\0/", 2)); }

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::string> local_path(std::string_view uri, std::string_view local_host) {
    constexpr std::string_view kScheme = "file:";
    if (uri.size() < kScheme.size() || !same_text_any_case(uri.substr(0, kScheme.size()), kScheme)) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    // Looked for before decoding, so a '#' in a file name written as "%23" still passes.
    if (rest.find('#') != std::string_view::npos) return std::nullopt;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !same_text_any_case(host, "localhost") &&
            (local_host.empty() || !same_text_any_case(host, local_host)))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    auto path = unescape_path(rest);
    // Checked after decoding, since escapes such as "%FF" can produce bytes that are not UTF-8.
    if (!path || !utf::is_valid_utf8(*path)) return std::nullopt;
    return path;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text, std::string_view local_host) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Splitting at LF leaves the CR of a CRLF on the line; it goes here.
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (auto p = local_path(line, local_host)) out.push_back(std::move(*p));
    }
    return out;
}

std::string drag_payload(const std::vector<std::string>& paths, double x, double y) {
    json::Value v{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
    return json::compact(v);
}

bool DragSequence::motion(double x, double y) {
    // Stored in every state, so a drag-enter sent after a slow fetch carries the newest position.
    x_ = x, y_ = y;
    switch (state_) {
        case State::Idle: state_ = State::Fetching; return true;
        case State::Entered: send("drag-over"); return false;
        case State::Fetching:
        case State::Dropping: return false;
    }
    return false;
}

void DragSequence::paths_arrived(std::vector<std::string> paths) {
    // A list that comes after leave finds the state Idle and is dropped.
    if (state_ != State::Fetching && state_ != State::Dropping) return;
    paths_ = std::move(paths);
    send("drag-enter");
    // The drop came first: the page gets enter and drop back to back, both at the drop position.
    if (state_ == State::Dropping) {
        send("drag-drop");
        state_ = State::Idle;
        paths_.clear();
        return;
    }
    state_ = State::Entered;
}

bool DragSequence::drop(double x, double y) {
    x_ = x, y_ = y;
    if (state_ == State::Fetching) {
        state_ = State::Dropping;
        return false;
    }
    if (state_ == State::Entered) send("drag-drop");
    state_ = State::Idle;
    paths_.clear();
    return true;
}

void DragSequence::leave() {
    // Before the list arrived the page has heard nothing, so there is nothing to take back.
    if (state_ == State::Entered) send("drag-leave");
    state_ = State::Idle;
    paths_.clear();
}

// Uses paths_ as it is now, so callers clear the list only after sending.
void DragSequence::send(std::string_view event) { emit_(event, drag_payload(paths_, x_, y_)); }

}  // namespace marnel::platform
