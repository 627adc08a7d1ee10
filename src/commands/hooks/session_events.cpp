#include "commands/hooks/session_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "commands/hooks/setup.hpp"
#include "support/atomic_file.hpp"
#include "support/fd.hpp"
#include "support/file_lock.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/home_folders.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/utf.hpp"

namespace marnel::hooks::session_events {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr const char* kTakenPrefix = ".session-event.json.taken-";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

namespace {

// The end (just past its closing brace) of the object that begins at `i`, scanned up to `limit`
// by a scan that knows strings; npos when it does not close before `limit`.
size_t object_end(std::string_view t, size_t i, size_t limit) {
    int depth = 0;
    bool in_string = false, escape = false;
    for (size_t k = i; k < limit; ++k) {
        char ch = t[k];
        if (in_string) {
            if (escape) escape = false;
            else if (ch == '\\') escape = true;
            else if (ch == '"') in_string = false;
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == '{' || ch == '[') {
            ++depth;
        } else if ((ch == '}' || ch == ']') && --depth == 0) {
            return k + 1;
        }
    }
    return std::string_view::npos;
}

// Where the objects that end the line [from, to) begin: its last object and those just before
// it ("}{", or white space between). A hook writes whole events, each ended by a line feed, so an event that was
// cut short (a full disk) runs into the start of the next one on the same line; read backwards
// from the line's closing brace, the next one leads to its own opening brace whatever came
// before it. Each is checked forwards too, so text that is no JSON yields no start.
std::vector<size_t> trailing_object_starts(std::string_view t, size_t from, size_t to) {
    std::vector<size_t> starts;
    size_t e = to;
    while (e > from && is_json_space(t[e - 1])) --e;
    while (e > from && t[e - 1] == '}') {
        int depth = 0;
        bool in_string = false, found = false;
        size_t k = e;
        while (k > from) {
            char ch = t[--k];
            if (ch == '"') {
                // A quote after an odd number of backslashes is part of a string.
                size_t slashes = 0;
                while (k - slashes > from && t[k - slashes - 1] == '\\') ++slashes;
                if (slashes % 2 == 0) in_string = !in_string;
            } else if (in_string) {
            } else if (ch == '}' || ch == ']') {
                ++depth;
            } else if ((ch == '{' || ch == '[') && --depth == 0) {
                found = true;
                break;
            }
        }
        if (!found || t[k] != '{' || object_end(t, k, to) != e) break;
        starts.push_back(k);
        e = k;
        while (e > from && is_json_space(t[e - 1])) --e;
    }
    std::reverse(starts.begin(), starts.end());
    return starts;
}

// Past the white space at `i` (within the line).
size_t skip_white_space(std::string_view t, size_t i, size_t line_end) {
    while (i < line_end) {
        if (is_json_space(t[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        if (static_cast<unsigned char>(t[i]) < 0x80 || !utf::is_white_space(utf::next_char(t, j))) break;
        i = j;
    }
    return i;
}

}  // namespace

Split split_event_values(std::string_view t, bool final) {
    Split r;
    size_t i = 0;
    const size_t n = t.size();
    size_t line_end = 0;         // the line feed ending the line `i` is in, or n
    std::vector<size_t> resync;  // trailing_object_starts of that line
    bool in_line = false;
    while (i < n) {
        if (!in_line || i > line_end) {
            size_t nl = t.find('\n', i);
            if (nl == std::string_view::npos && !final) break;  // a line still being written
            line_end = nl == std::string_view::npos ? n : nl;
            resync = trailing_object_starts(t, i, line_end);
            in_line = true;
        }
        size_t next = skip_white_space(t, i, line_end);
        if (next == i && is_json_space(t[i])) ++next;  // the line feed
        if (next != i) {
            r.consumed = i = next;
            continue;
        }
        auto emit = [&](size_t from, size_t to) {
            r.chunks.push_back(t.substr(from, to - from));
            r.consumed = i = to;
        };
        if (t[i] != '{') {
            // A stretch that is no object ends at the line's end or where "}{" cuts it.
            size_t end = i + 1;
            while (end < line_end && !(t[end] == '{' && t[end - 1] == '}')) ++end;
            emit(i, end);
            continue;
        }
        // In "}{{" the first "{" belongs to the cut: the object begins with the second.
        if (i > 0 && t[i - 1] == '}' && i + 1 < line_end && t[i + 1] == '{') {
            r.consumed = ++i;
            continue;
        }
        size_t end = object_end(t, i, line_end);
        auto after = std::upper_bound(resync.begin(), resync.end(), i);
        size_t sync = after == resync.end() ? std::string_view::npos : *after;
        if (end != std::string_view::npos && (sync == std::string_view::npos || sync >= end)) {
            emit(i, end);
            // What follows on the line is neither its end nor the next object: it is cut off
            // where the line's own last events begin.
            size_t rest = skip_white_space(t, end, line_end);
            if (sync != std::string_view::npos && rest < sync && t[rest] != '{') emit(rest, sync);
        } else if (sync != std::string_view::npos) {
            emit(i, sync);  // the object is cut short, or runs into an event that begins inside it
        } else {
            emit(i, end == std::string_view::npos ? line_end : end);
        }
    }
    return r;
}

Result<SessionEvent> parse_session_event(std::string_view chunk) {
    if (chunk.empty() || chunk[0] != '{') {
        auto n = json::parse_agent_node(chunk);
        if (!n) return std::move(n).take_error();
        return err("invalid type: expected struct SessionEvent");
    }
    // Every field takes any text, so a reader's message never quotes a string of the event.
    return rec::from_agent_text<SessionEvent>(chunk);
}

Result<fs::path> session_event_path() {
    auto dir = marnel_data_dir();
    if (!dir) return std::move(dir).take_error();
    return *dir / "session-event.json";
}

namespace {

// A hook that opened the file before it was taken may still write; the taken file is read again
// on each take until no process holds it open for writing (asked with a read lease). Where
// leases are not offered, it is done once it is older than kGrace. A writer the lease does see
// is waited for however slow the machine is (it may wait seconds for the lock, then write a
// large event), up to kStuckWriter: a hook still holding it then has hung, and what it left
// unfinished is read as it stands.
constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kStuckWriter = std::chrono::minutes(2);
// Taken files another process left behind (it ended before it finished them).
constexpr auto kStaleAge = std::chrono::minutes(1);
// One take reads at most this much of a file; the rest waits for the next take.
constexpr uint64_t kReadLimit = 64ull << 20;
// How long a reader that empties the file in place waits for a hook that holds its lock.
constexpr auto kLockWait = std::chrono::milliseconds(2000);
// A hook that looked the file's name up just before the take opens it a moment later, unseen by
// the lease; a finished taken file is kept open this long (at most kLingerCount of them) and
// read again, so what such a hook writes still arrives.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr size_t kLingerCount = 16;

struct Taken {
    fs::path path;
    int fd = -1;
    uint64_t offset = 0;
    std::chrono::steady_clock::time_point taken_at;
    std::optional<std::chrono::steady_clock::time_point> finished_at;  // read whole; its name removed
};

struct Store {
    std::mutex m;
    std::vector<Taken> taken;
    std::set<std::string> swept;
    uint64_t seq = 0;
};

Store& store() {
    static Store s;
    return s;
}

enum class Writers { none, some, unknown };

Writers writers_of(int fd) {
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return errno == EAGAIN || errno == EBUSY ? Writers::some : Writers::unknown;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Writers::none;
}

Result<std::string> read_at(int fd, uint64_t offset, uint64_t limit) {
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - out.size()));
        ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset + out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

uint64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The offset just past the next line feed at or after `from`, or none before the end.
std::optional<uint64_t> past_next_line_feed(int fd, uint64_t from) {
    char buf[65536];
    for (uint64_t at = from;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (const void* nl = std::memchr(buf, '\n', static_cast<size_t>(n)))
            return at + static_cast<uint64_t>(static_cast<const char*>(nl) - buf) + 1;
        at += static_cast<uint64_t>(n);
    }
}

// Reads the events from `offset` on, at most kReadLimit bytes. `writers_done`: a value still
// open at the end of the file is all there will be of it. Answers the offset reading got to.
Result<uint64_t> read_events_at(int fd, uint64_t offset, bool writers_done, bool discard,
                                std::vector<std::string>& out) {
    auto bytes = read_at(fd, offset, kReadLimit);
    if (!bytes) return std::move(bytes).take_error();
    const bool at_end = bytes->size() < kReadLimit;
    const bool final = at_end && writers_done;
    std::string_view text = *bytes;
    size_t skip = 0;
    if (offset == 0) {
        if (text.starts_with(kBom)) skip = kBom.size();
        else if (!final && kBom.starts_with(text)) return offset;
    }
    Split s = split_event_values(text.substr(skip), final);
    if (!discard)
        for (auto p : s.chunks) out.emplace_back(p);
    if (!at_end && skip + s.consumed == 0) {
        // One value longer than a take reads: it ends at the next line feed, as every value does.
        auto past = past_next_line_feed(fd, offset + bytes->size());
        if (!past && !writers_done) return offset;
        log_line("[read_session_events] Skipping malformed event: an event longer than " +
                 std::to_string(kReadLimit >> 20) + " MiB");
        return past ? *past : file_size(fd);
    }
    return offset + skip + s.consumed;
}

// Reads what the taken file holds beyond what was read before; true when it is done with.
bool drain(Taken& t, bool discard, std::vector<std::string>& out) {
    const auto age = std::chrono::steady_clock::now() - t.taken_at;
    const Writers w = writers_of(t.fd);
    bool writers_done = w == Writers::none || (w == Writers::unknown && age > kGrace) || age > kStuckWriter;
    auto next = read_events_at(t.fd, t.offset, writers_done, discard, out);
    if (next) {
        t.offset = *next;
    } else if (!writers_done) {
        return false;
    } else {
        log_line("[session_events] Could not read " + t.path.string() + ": " + next.error());
    }
    if (!writers_done || (next && t.offset < file_size(t.fd))) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!t.finished_at) {
        ::unlink(t.path.c_str());
        t.finished_at = now;
    }
    if (now - *t.finished_at < kLinger) return false;
    ::close(t.fd);
    return true;
}

// Closes the oldest finished files beyond kLingerCount.
void limit_lingering(std::vector<Taken>& taken) {
    size_t finished = 0;
    for (const auto& t : taken) finished += t.finished_at.has_value();
    for (auto it = taken.begin(); it != taken.end() && finished > kLingerCount;) {
        if (!it->finished_at) {
            ++it;
            continue;
        }
        ::close(it->fd);
        it = taken.erase(it);
        --finished;
    }
}

// Where the folder may not be changed but the file may: the events are read and cut from the
// file itself, under the flock the hook script takes while it appends.
Status consume_in_place(const fs::path& live, bool discard, std::vector<std::string>& out) {
    auto clear_error = [](const std::string& e) { return err("Failed to clear session event: " + e); };
    int fd = ::open(live.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? ok_status() : clear_error(os_error_text(errno));
    Fd owner(fd);
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return clear_error("Not a regular file");
    if (!flock_within(fd, kLockWait))
        return clear_error(errno == EWOULDBLOCK ? "the file is locked by another process" : os_error_text(errno));
    std::vector<std::string> got;
    auto consumed = read_events_at(fd, 0, true, discard, got);
    if (!consumed) return err("Failed to read session event: " + consumed.error());
    // What a take does not read (beyond its limit) moves to the front for the next one.
    uint64_t size = file_size(fd), from = *consumed, to = 0;
    char buf[65536];
    while (from < size) {
        ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (::pwrite(fd, buf, static_cast<size_t>(n), static_cast<off_t>(to)) != n)
            return clear_error(os_error_text(errno));
        from += static_cast<uint64_t>(n);
        to += static_cast<uint64_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(to)) != 0) return clear_error(os_error_text(errno));
    for (auto& c : got) out.push_back(std::move(c));
    return ok_status();
}

void sweep_stale(const fs::path& dir) {
    if (!store().swept.insert(dir.string()).second) return;
    std::error_code ec;
    auto now = fs::file_time_type::clock::now();
    for (FolderListing it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(kTakenPrefix)) continue;
        std::error_code tec;
        auto when = fs::last_write_time(it->path(), tec);
        if (!tec && now - when > kStaleAge) fs::remove(it->path(), tec);
    }
}

// Whether the file holds more than white space (and a leading byte-order mark); reads only as
// far as the first other character. Bytes that are not UTF-8 count as content.
Result<bool> has_content(const Fd& file) {
    std::string carry;
    char buf[65536];
    bool first = true;
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(os_error_text(errno));
        if (n == 0) return !carry.empty();
        carry.append(buf, static_cast<size_t>(n));
        std::string_view t = carry;
        if (first) {
            if (t.size() < kBom.size() && kBom.starts_with(t)) continue;
            if (t.starts_with(kBom)) t.remove_prefix(kBom.size());
            first = false;
        }
        size_t i = 0;
        while (i < t.size()) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            if (c < 0x80) {
                if (!is_json_space(t[i]) && c != 0x0B && c != 0x0C) return true;
                ++i;
                continue;
            }
            // A character cut at the end of this block waits for the next one.
            size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (t.size() - i < need) break;
            size_t j = i;
            if (!utf::is_white_space(utf::next_char(t, j))) return true;
            i = j;
        }
        carry.assign(t.substr(i));
    }
}

// Takes what the live file holds: renamed away into a taken file that drain() reads, or, where
// it cannot be moved, read out of the file itself. A file another reader has just taken away
// (or a link that leads nowhere) holds nothing for this one; that is no error.
Status take_live(const fs::path& live, bool discard, Store& st, std::vector<std::string>& in_place) {
    auto fail = [&](const std::string& e) {
        return err((discard ? "Failed to clear session event: " : "Failed to read session event: ") + e);
    };
    auto not_regular = [&](const struct stat& t) {
        return fail(!discard && S_ISDIR(t.st_mode) ? os_error_text(EISDIR) : "Not a regular file");
    };
    struct stat sb {};
    struct stat target {};
    if (::lstat(live.c_str(), &sb) != 0 || ::stat(live.c_str(), &target) != 0) return ok_status();
    // Looked at before it is opened: opening a device or a FIFO can already block or act.
    if (!S_ISREG(target.st_mode)) return not_regular(target);
    Fd file(::open(live.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return errno == ENOENT ? ok_status() : fail(os_error_text(errno));
    if (::fstat(file.get(), &target) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(target.st_mode)) return not_regular(target);
    if (!discard) {
        auto content = has_content(file);
        if (!content) return fail(content.error());
        if (!*content) return ok_status();
    }
    file.reset();
    // A file the hooks cannot append to is not taken (and so not emptied). Asked without opening
    // it for writing: a writer, even for a moment, keeps another reader's taken file unfinished.
    if (::faccessat(AT_FDCWD, live.c_str(), W_OK, AT_EACCESS) != 0)
        return errno == ENOENT ? ok_status() : err("Failed to clear session event: " + os_error_text(errno));
    // A link is written through, as every file of the app is: the events are cut from the file
    // it leads to, which stays where it is.
    if (S_ISLNK(sb.st_mode)) return consume_in_place(live, discard, in_place);
    const fs::path taken =
        live.parent_path() / (kTakenPrefix + std::to_string(::getpid()) + "-" + std::to_string(++st.seq));
    if (::rename(live.c_str(), taken.c_str()) != 0) {
        if (errno == ENOENT) return ok_status();
        if (errno != EACCES && errno != EPERM) return err("Failed to clear session event: " + os_error_text(errno));
        return consume_in_place(live, discard, in_place);
    }
    // Watchers of the file keep a file to watch; a hook may have made it already.
    if (Status s = hooks::setup::create_file_if_missing(live); !s)
        log_line("[session_events] Could not recreate " + live.string() + ": " + s.error());
    // What was renamed is what was looked at, unless the file was swapped meanwhile: a FIFO in its
    // place is not waited for.
    int fd = open_seen_regular_fd(taken);
    if (fd >= 0) st.taken.push_back({taken, fd, 0, std::chrono::steady_clock::now()});
    else log_line("[session_events] Could not open " + taken.string() + ": " + os_error_text(errno));
    return ok_status();
}

}  // namespace

Result<std::vector<std::string>> take_session_events(bool discard) {
    auto live = session_event_path();
    if (!live) return std::move(live).take_error();
    const fs::path dir = live->parent_path();
    Store& st = store();
    std::lock_guard<std::mutex> guard(st.m);
    sweep_stale(dir);

    std::vector<std::string> in_place;
    if (Status s = take_live(*live, discard, st, in_place); !s) return std::move(s).take_error();

    std::vector<std::string> out;
    for (auto it = st.taken.begin(); it != st.taken.end();) {
        if (it->path.parent_path() == dir && drain(*it, discard, out)) it = st.taken.erase(it);
        else ++it;
    }
    limit_lingering(st.taken);
    for (auto& c : in_place) out.push_back(std::move(c));
    return out;
}

Result<std::optional<SessionEvent>> read_session_event() {
    auto path = session_event_path();
    if (!path) return std::move(path).take_error();
    struct stat sb {};
    if (::stat(path->c_str(), &sb) != 0) return std::optional<SessionEvent>{};
    auto text = read_text_file(*path, kEventFileLimit);
    if (!text) {
        // Another reader took the file away in between.
        if (::stat(path->c_str(), &sb) != 0 && errno == ENOENT) return std::optional<SessionEvent>{};
        return err("Failed to read session event: " + text.error());
    }
    std::string_view t = *text;
    if (t.starts_with(kBom)) t.remove_prefix(kBom.size());
    Split s = split_event_values(t, true);
    if (s.chunks.empty()) return std::optional<SessionEvent>{};
    auto e = parse_session_event(s.chunks.front());
    if (!e) return err("Failed to parse session event: " + e.error());
    return std::optional<SessionEvent>{std::move(e).value()};
}

Result<std::vector<SessionEvent>> read_session_events() {
    auto chunks = take_session_events();
    if (!chunks) return std::move(chunks).take_error();
    std::vector<SessionEvent> out;
    for (const auto& p : *chunks) {
        // A byte that is not UTF-8 spoils only its own event (as U+FFFD), never the rest.
        auto e = parse_session_event(utf::lossy_utf8(p));
        if (e) out.push_back(std::move(e).value());
        else log_line("[read_session_events] Skipping malformed event: " + e.error());
    }
    return out;
}

Status clear_session_event() {
    auto r = take_session_events(true);
    if (!r) return std::move(r).take_error();
    return ok_status();
}

Result<std::string> get_session_event_path() {
    auto path = session_event_path();
    if (!path) return std::move(path).take_error();
    if (Status s = create_dirs(path->parent_path()); !s) return err("Failed to create marnel directory: " + s.error());
    if (Status s = hooks::setup::create_file_if_missing(*path); !s)
        return err("Failed to create session event file: " + s.error());
    return utf::lossy_utf8(path->string());
}

}  // namespace marnel::hooks::session_events
