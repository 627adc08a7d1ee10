/*
 * Turns status JSON on disk into values and back. Reading the shared status file is lenient: text
 * goes from the size-limited read through BOM and space trimming to a whole parse, then to a parse
 * of its first object, and ends as null if neither works. Saved session statuses are strict: they
 * are checked for depth, written whole under a lock, and a broken one is an error on loading.
 */
#include "commands/hooks/status_data.hpp"

#include <sys/stat.h>

#include <new>

#include "commands/hooks/setup.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/home_folders.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::hooks::status_data {

namespace fs = std::filesystem;

namespace {

Result<fs::path> saved_status_path(const std::string& id) {
    auto dir = marnel_data_dir();
    if (!dir) return std::move(dir).take_error();
    // The id becomes part of a path, so it is checked before it is joined; an id like "../x" would
    // otherwise name a file outside the sessions folder.
    if (!is_plain_file_name(id)) return err("Invalid session ID: it must be a plain file name");
    return *dir / "sessions" / (id + ".json");
}

}  // namespace

Result<fs::path> status_path() {
    auto dir = marnel_data_dir();
    if (!dir) return std::move(dir).take_error();
    return *dir / "status-data.json";
}

// Counts brace depth outside strings and cuts where it returns to 0. For {"a":"}"}{"b":1} the
// quoted brace is skipped and {"a":"}"} is returned. Text before the first brace stays in the
// result, so leading junk still fails the later parse.
std::string_view first_object_text(std::string_view t) {
    int depth = 0;
    bool in_string = false, escape = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (escape) {
            escape = false;
        } else if (c == '"') {
            in_string = !in_string;
        } else if (c == '\\') {
            // A backslash matters only inside a string, where it keeps an escaped quote from
            // ending it.
            if (in_string) escape = true;
        } else if (!in_string && c == '{') {
            ++depth;
        } else if (!in_string && c == '}') {
            if (--depth == 0) return t.substr(0, i + 1);
        }
    }
    return {};
}

std::optional<json::Value> parse_status_text(std::string_view t) {
    if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
    t = utf::trim_white_space(t);
    if (t.empty()) return std::nullopt;
    if (auto v = json::parse_agent_value(t)) return std::move(v).value();
    // The status-line command may be rewriting the file, or two documents follow each other.
    std::string_view first = first_object_text(t);
    if (first.empty()) return std::nullopt;
    auto v = json::parse_agent_value(first);
    if (!v) return std::nullopt;
    return std::move(v).value();
}

Result<json::Value> read_status_data() {
    auto path = status_path();
    if (!path) return std::move(path).take_error();
    // A missing file is null, not an error; a failed read of an existing one is an error.
    if (!path_exists(*path)) return json::Value(nullptr);
    auto text = read_text_file(*path, kStatusFileLimit);
    if (!text) return err("Failed to read status data: " + text.error());
    return parse_status_text(*text).value_or(json::Value(nullptr));
}

Result<std::string> get_status_data_path() {
    auto path = status_path();
    if (!path) return std::move(path).take_error();
    // The folder must exist before the file can be created in it. A newly created file is empty,
    // which read_status_data reports as null.
    if (Status s = create_dirs(path->parent_path()); !s) return err("Failed to create directory: " + s.error());
    if (Status s = hooks::setup::create_file_if_missing(*path); !s)
        return err("Failed to create status data file: " + s.error());
    return utf::lossy_utf8(path->string());
}

Status save_session_status(const std::string& session_id, const json::Value& data) {
    auto path = saved_status_path(session_id);
    if (!path) return std::move(path).take_error();
    if (Status s = create_dirs(path->parent_path()); !s)
        return err("Failed to create sessions directory: " + s.error());
    // What load_session_status could not read back is not written: its reader stops at the
    // same depth.
    if (json::deeper_than(data)) return err(std::string("Failed to serialize session status: ") + json::kTooDeep);
    std::string text;
    try {
        text = json::indented(data);
    } catch (const std::bad_alloc&) {
        throw;  // the call's "Out of memory", as anywhere else
    } catch (const std::exception& e) {
        return err(std::string("Failed to serialize session status: ") + e.what());
    }
    // Saves of one session may overlap; each replaces the file whole.
    auto lock = lock_path(*path);
    // The lock is a local, so it is held until the write has returned.
    if (Status s = write_file_atomic(*path, text); !s) return err("Failed to write session status: " + s.error());
    return ok_status();
}

Result<json::Value> load_session_status(const std::string& session_id) {
    auto path = saved_status_path(session_id);
    if (!path) return std::move(path).take_error();
    if (!path_exists(*path)) return json::Value(nullptr);
    auto text = read_text_file(*path, kStatusFileLimit);
    if (!text) return err("Failed to read session status: " + text.error());
    // No fallback to a first object here: text that does not parse whole is reported to the
    // caller.
    auto v = json::parse_value(*text);
    if (!v) return err("Failed to parse session status: " + v.error());
    return std::move(v).value();
}

}  // namespace marnel::hooks::status_data
