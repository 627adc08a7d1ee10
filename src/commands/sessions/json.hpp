// Fast readers for the agent's JSON: one transcript line as the session store reads it, and
// the shared JSON front end (simdjson, with slow paths for what it refuses and the agent's
// runtime takes).
#pragma once
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marnel::sessions::detail {

// Bytes that must be readable past the end of a text handed to the parser without copying.
inline constexpr size_t kJsonPadding = simdjson::SIMDJSON_PADDING;

// Parses one JSON document. simdjson refuses integers beyond 64 bits, which other readers take
// as floating point; such a text is re-read by the general reader and written back in a form
// simdjson holds. It refuses half a surrogate pair too, which the agent's runtime writes and
// reads as U+FFFD; such an escape is read as "\ufffd". `padded` says the caller guarantees
// kJsonPadding readable bytes after `text`. Nesting deeper than json::kMaxDepth is not JSON to
// the store, as for every other reader.
class JsonReader {
public:
    JsonReader();
    bool parse(std::string_view text, bool padded, simdjson::dom::element& out);

private:
    simdjson::dom::parser parser_;
    std::string scratch_;
    std::string mended_;
};

struct TextBlock {
    std::optional<std::string_view> type;  // when a string
    std::optional<std::string_view> text;  // when a string
};

// What the store reads of one transcript line. Views point into the reader and stay valid
// until its next parse.
struct LineView {
    bool object = false;
    bool has_session_id = false;
    std::optional<std::string_view> type;  // top-level `type` when a string
    bool is_meta = false;                  // top-level `isMeta` is the boolean true
    bool has_message = false;
    bool message_object = false;
    std::optional<std::string_view> role;   // `message.role` when a string
    std::optional<std::string_view> model;  // `message.model` when a string
    enum class Content { None, String, Array, Other };
    Content content = Content::None;
    std::string_view content_text;  // for a string content
    std::vector<TextBlock> blocks;  // for an array content, one per element
};

class LineReader {
public:
    // False when the line is not JSON (invalid UTF-8 included).
    bool read(std::string_view line, bool padded, LineView& out);

private:
    JsonReader json_;
};

}  // namespace marnel::sessions::detail
