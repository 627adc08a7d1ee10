// The match scan of session search: which message lines of a transcript contain the query
// (ignoring case), the first three snippets, and the last assistant text up to where the scan
// stopped. Reads through a fixed buffer; only lines that may match are parsed.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sessions/json.hpp"
#include "commands/sessions/long_scan.hpp"
#include "commands/sessions/sessions.hpp"
#include "support/file_read.hpp"

namespace marnel::sessions::detail {

struct ScanOutcome {
    std::vector<SearchMatch> matches;  // at most 3
    uint32_t count = 0;                // matching message lines, at most 100
    std::optional<std::string> last_message;
    bool given_up = false;  // the caller's give_up said so before the end: the rest is partial
};

// The text around a match: `p` is the match's byte offset (found in the lower-cased text),
// `query_len` the byte length of the query as passed; 30 characters of context on each side.
// With `cut_front`, `text` is a stretch of a longer text that holds at least 30 characters before
// the match: the snippet begins with "..." as it would in the whole text.
std::string snippet(std::string_view text, size_t p, size_t query_len, bool cut_front = false);

// The characters other than A-Z whose lower case holds an ASCII character. A line that holds one
// of them (or an escape of one) cannot be passed over by looking at its bytes alone. The byte
// test knows their UTF-8 and escaped forms, in this order.
inline constexpr char32_t kLowersToAscii[] = {0x130, 0x212A};

// How many bytes the scanner reads at a time, at file offsets that are whole reads.
inline constexpr size_t kScanRead = 64 * 1024;

// A read buffer; its bytes start out as whatever was there (the scanner clears only the padding
// behind the data it reads).
struct ScanBuffer {
    ReadBuffer data;
    size_t size = 0;
};

// One per thread: holds the read buffer and the parser between files. The buffer comes from a
// small process-wide pool and goes back to it, so a search does not fault in fresh pages for
// every worker on every call.
class MatchScanner {
public:
    explicit MatchScanner(std::string_view query);
    ~MatchScanner();
    MatchScanner(const MatchScanner&) = delete;
    MatchScanner& operator=(const MatchScanner&) = delete;

    // `give_up`, when set, is asked between reads; once it answers true the scan ends with
    // `given_up` set. `seen_regular`: the caller has just seen a regular file at the path (it is
    // opened without looking again, and still refused when it is not one once open).
    ScanOutcome scan(const std::filesystem::path& transcript, const std::function<bool()>& give_up = {},
                     bool seen_regular = false);

    // The plain-ASCII stretch of the lower-cased query that the byte prefilter looks for; empty
    // when there is none, and then every line is parsed.
    const std::string& needle() const { return needle_; }

private:
    bool trigger_at(size_t p, size_t len) const;
    size_t find_trigger(size_t from, size_t limit, size_t len) const;
    void take_line(size_t b, size_t e, bool had_nl, ScanOutcome& out);
    // A line too long to hold: [b, e) of the file, e its line end or the file's end.
    void take_long_line(int fd, uint64_t b, uint64_t e, bool had_nl, bool marked, ScanOutcome& out);
    void count(std::optional<SearchMatch> match, ScanOutcome& out);
    std::optional<std::string> last_assistant_text(int fd, uint64_t end);
    std::optional<std::string> last_assistant_text_in(int fd, uint64_t bottom, uint64_t top);
    // The data read: it begins front_ bytes into buf_ (less than a page), so that reads, which
    // begin on a page of the file, land on a page of the buffer.
    char* data() const { return buf_.data.get() + front_; }
    // Room for `need` bytes at data(), its first `keep` bytes kept.
    void reserve(size_t need, size_t keep);

    MatchQuery query_;
    std::string needle_;                    // lower-case
    bool slash_ = false;                    // the needle holds "/", which JSON may write as "\/"
    bool dotted_ = false, kelvin_ = false;  // U+0130, U+212A may stand for a part of the needle
    size_t pa_ = 0, pb_ = 0;                // two positions of the needle the vector test compares
    ScanBuffer buf_;
    size_t front_ = 0;
    size_t pad_ = 0;
    LineReader reader_;
    LineView view_;
    bool stop_ = false;
    struct LongLine {
        uint64_t start, end;
        bool had_nl;
    };
    std::vector<LongLine> longs_;  // the long lines of the last scan, in file order
};

}  // namespace marnel::sessions::detail
