// The streamed reader of a transcript line too long to hold whole: the line passes through the
// caller's pieces once and the reader tells what the store reads of it (the members of the line,
// its message and the message's content) as it meets them, so a line of many megabytes costs its
// reading and a fixed amount of memory. The last assistant reply and the first-prompt facts of
// such a line are read here; the match scan's reading is in long_scan.hpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marnel::sessions::detail {

// Lines at least this long are streamed; shorter ones are parsed whole.
inline constexpr uint64_t kLongLine = 1u << 20;

// How long a line the tail reader holds until it is whole: a last line read backwards to its
// start is then read forwards from what is held, so its bytes are read once. A longer one is let
// go as it is read and read again forwards only when it may name the assistant, so what one call
// holds stays within this, whatever the length of the line: reading a long line again out of the
// page cache costs less than the page faults of holding it (a 23 MB reply took longer to hold
// than to read twice).
inline constexpr uint64_t kTailKeep = kLongLine;

// What tests may change: from what length a line is streamed (a few bytes sends every line the
// streamed way), the size of every read of the session store's readers (0: each its own), and how
// long a line the tail reader holds until it is whole.
struct LongLineSeams {
    uint64_t long_line = kLongLine;
    size_t read = 0;
    uint64_t tail_keep = kTailKeep;
    size_t read_size(size_t own) const { return read != 0 ? read : own; }
};
LongLineSeams& long_line_seams();

// Hands out the next bytes of the line: true with a piece (which stays valid until the next
// call), false at the end of the line. A read error ends the line too; the caller keeps the error
// and discards the answer.
using LineFill = std::function<bool(const char*& data, size_t& size)>;
// A line that can be read again from any of its offsets: the fill for the bytes from `offset`.
using LineFrom = std::function<LineFill(uint64_t offset)>;

// The bytes of an open file from `begin` up to `end`, read in pieces of up to 64 KiB (ending on
// multiples of 64 KiB in the file) as they are asked for; with `drop_cr`, a "\r" just before `end` is left out (the
// line ended in
// "\r\n"). A failed read, or the file ending before `end`, ends the pieces; failed() and error()
// then tell. With the largest `end`, the pieces end with the file.
class FileLine {
public:
    FileLine(int fd, uint64_t begin, uint64_t end, bool drop_cr);
    LineFill fill() const { return from()(0); }
    LineFrom from() const;
    bool failed() const { return !s_->error.empty(); }
    const std::string& error() const { return s_->error; }

private:
    struct State {
        int fd;
        uint64_t begin, end;
        bool drop_cr;
        std::string error;
    };
    std::shared_ptr<State> s_;
};

// A member name or a short value, kept only while it can still equal one of the names looked for.
struct Word {
    char buf[16];
    size_t n = 0;
    bool over = false;

    bool add(char32_t c) {
        if (c >= 0x80 || n == sizeof buf) {
            over = true;
            return false;
        }
        buf[n++] = static_cast<char>(c);
        return true;
    }
    bool is(std::string_view w) const { return !over && std::string_view(buf, n) == w; }
};

// Takes the characters of a text as UTF-8 pieces cut between characters (escapes decoded, bytes
// that are not UTF-8 already U+FFFD). False: nothing more of this text is wanted; the reader still
// checks the rest.
class TextSink {
public:
    virtual bool take(std::string_view piece) = 0;

protected:
    ~TextSink() = default;
};

enum class ContentKind { String, Array, Other };

// What the reader tells of a line, in the line's order. A member given twice is told twice, and
// the later one wins, as in the whole-line reader; a `message` or `content` told again voids what
// was told of the earlier one. Values that are not strings come as null words.
class LineWatcher {
public:
    virtual void session_id() {}               // a top-level `sessionId`, any value
    virtual void type(const Word*) {}          // the top-level `type`
    virtual void is_meta(bool) {}              // the top-level `isMeta` is the boolean true
    virtual void message(bool /*object*/) {}   // a top-level `message`
    virtual void role(const Word*) {}          // its `role`
    virtual void model_other() {}              // its `model`, when not a string
    virtual void content(ContentKind) {}       // its `content`
    virtual void element() {}                  // an object in the content array begins
    virtual void element_type(const Word*) {}  // its `type`
    virtual void element_text_other() {}       // its `text`, when not a string
    virtual void element_end() {}
    // A string content (`element` false) or an element's string `text` begins at `offset` in the
    // line (just after its quote): the sink for its characters, or null to pass over them.
    virtual TextSink* text(bool /*element*/, uint64_t /*offset*/) { return nullptr; }
    // That text ended at `offset` (just after its closing quote).
    virtual void text_end(uint64_t /*offset*/) {}
    // The message's string `model` begins: the sink for its characters, or null.
    virtual TextSink* model() { return nullptr; }

protected:
    ~LineWatcher() = default;
};

// Reads the line through `fill` as one JSON object as the whole-line reader takes it (nesting at
// most json::kMaxDepth, numbers finite as doubles, half a surrogate pair as U+FFFD), telling
// `watch`.
// With `lossy`, bytes that are not UTF-8 count as U+FFFD, as in a line decoded lossily first;
// otherwise they make the line no JSON. False when the line is no JSON object; then what was told
// is void.
bool read_long_line(const LineFill& fill, LineWatcher& watch, bool lossy);

// The rest of a JSON string after its opening quote, read through `fill` into `sink` (strict
// UTF-8). False when it is no JSON string.
bool read_json_string(const LineFill& fill, TextSink& sink);

// A line in memory handed out `chunk` bytes at a time, from any offset.
LineFrom memory_line(std::string_view line, size_t chunk);

// What last_assistant_reply gives for the line decoded lossily, read through `fill`: the line's
// last `message` is an object with its last `role` exactly "assistant" and its last `content` an
// array; the first element whose last `text` is a string with something besides white space gives
// the answer, trimmed and cut to 100 characters. None otherwise.
std::optional<std::string> long_line_reply(const LineFill& fill);
std::optional<std::string> long_line_reply(std::string_view line, size_t chunk);

// What the session check and the first-prompt rule take of a line: whether it is a JSON object
// (else it only counts), whether it has a `sessionId`, and, with `want_prompt`, the text the
// first-prompt rule takes from it (before the test for a command marker). The text is read again
// from the line through `again`, once the line has been seen whole, straight into a string sized
// once: a prompt of hundreds of megabytes is held once, never copied or grown.
struct LongHead {
    bool object = false;
    bool session = false;
    std::optional<std::string> prompt;
};
LongHead long_line_head(const LineFill& fill, const LineFrom& again, bool want_prompt);

// What get_model takes of a line decoded lossily, read through `fill`: the line's last `message`
// is an object whose last `model` is a string; that string. None otherwise.
std::optional<std::string> long_line_model(const LineFill& fill);
std::optional<std::string> long_line_model(std::string_view line, size_t chunk);

}  // namespace marnel::sessions::detail
