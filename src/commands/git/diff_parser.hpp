// The unified diff parser: `git diff` text to files, hunks and numbered lines, with the added
// and deleted line totals. A pure function of its text; it never fails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "support/record.hpp"

namespace marnel::git {

struct DiffLine {
    std::string type;  // "context", "add" or "delete"
    std::string content;
    std::optional<uint32_t> oldLineNumber;
    std::optional<uint32_t> newLineNumber;

    static constexpr std::string_view record_name = "DiffLine";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using L = DiffLine;
        return std::make_tuple(rec::req("type", &L::type), rec::req("content", &L::content),
                               rec::opt("oldLineNumber", &L::oldLineNumber),
                               rec::opt("newLineNumber", &L::newLineNumber));
    }
    bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
    uint32_t oldStart = 0;
    uint32_t oldLines = 0;
    uint32_t newStart = 0;
    uint32_t newLines = 0;
    std::vector<DiffLine> lines;

    static constexpr std::string_view record_name = "DiffHunk";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using H = DiffHunk;
        return std::make_tuple(rec::req("oldStart", &H::oldStart), rec::req("oldLines", &H::oldLines),
                               rec::req("newStart", &H::newStart), rec::req("newLines", &H::newLines),
                               rec::req("lines", &H::lines));
    }
};

struct DiffFile {
    std::string path;
    std::string status = "M";  // "M", "A", "D" or "R"
    std::optional<std::string> oldPath;
    std::vector<DiffHunk> hunks;
    bool binary = false;
    uint32_t addedLines = 0;
    uint32_t deletedLines = 0;

    static constexpr std::string_view record_name = "DiffFile";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using F = DiffFile;
        return std::make_tuple(rec::req("path", &F::path), rec::req("status", &F::status),
                               rec::opt("oldPath", &F::oldPath), rec::req("hunks", &F::hunks),
                               rec::req("binary", &F::binary), rec::req("addedLines", &F::addedLines),
                               rec::req("deletedLines", &F::deletedLines));
    }
};

struct ParsedDiff {
    std::vector<DiffFile> files;
    uint32_t totalAdditions = 0;
    uint32_t totalDeletions = 0;
};

// The whole text at once; the same as feeding it to a DiffParser in any pieces.
ParsedDiff parse_git_diff(std::string_view text);

// What the scanner meets in a diff, in the text's order, told only as far as it ends up in a
// file (the lines of a hunk before any file header count towards the totals alone). A file's
// fields may still change after its first hunk; its counts come at its end.
class DiffSink {
public:
    virtual void file(std::string path) = 0;              // "diff --git": a file begins
    virtual void renamed_from(std::string old_path) = 0;  // status "R"
    virtual void renamed_to(std::string path) = 0;        // the path, where the header left it unclear
    virtual void status(std::string_view status) = 0;     // "A" or "D"
    virtual void binary() = 0;
    virtual void hunk(uint32_t old_start, uint32_t old_lines, uint32_t new_start, uint32_t new_lines) = 0;
    // type "context", "delete" or "add"
    virtual void line(std::string_view type, std::string_view content, std::optional<uint32_t> old_no,
                      std::optional<uint32_t> new_no) = 0;
    virtual void hunk_end() = 0;
    virtual void file_end(uint32_t added, uint32_t deleted) = 0;

protected:
    ~DiffSink() = default;
};

// The diff's text taken in pieces as it arrives, told to a sink: each line is taken once it is
// complete, so the text is never held whole. Bytes that are not UTF-8 read as decoding the whole
// text would give them, each bad sequence one U+FFFD.
class DiffScanner {
public:
    explicit DiffScanner(DiffSink& sink) : sink_(sink) {}
    void feed(std::string_view bytes);
    // The diff's added and deleted lines.
    struct Totals {
        uint32_t additions = 0, deletions = 0;
    };
    // The end of the text: its last line (one without a line feed) is taken and the last file
    // ends; the totals are handed over and the scanner starts afresh.
    Totals finish();

private:
    void complete_line(std::string_view line);
    void take_line(std::string_view line);
    void body_line(char marker, std::string_view content);
    void close_hunk();
    void finish_file();

    DiffSink& sink_;
    bool in_file_ = false, in_hunk_ = false;
    bool path_certain_ = true;
    uint32_t old_no_ = 0, new_no_ = 0;
    uint32_t added_ = 0, deleted_ = 0;  // of the file
    Totals totals_;
    std::string partial_;  // a line whose line feed has not arrived yet
    std::string decoded_;  // a line that was not UTF-8, decoded
};

// The parser fed git's output in pieces as it arrives, building the records.
class DiffParser {
public:
    DiffParser() : scanner_(records_) {}
    DiffParser(const DiffParser&) = delete;
    DiffParser& operator=(const DiffParser&) = delete;
    void feed(std::string_view bytes) { scanner_.feed(bytes); }
    // The end of the text: the records are handed over; the parser starts afresh.
    ParsedDiff finish();

    // The most lines a hunk's header makes room for before they are read; a larger hunk grows
    // its list as its lines come. The counts are the diff's own words, not its bytes: a header
    // that lies about them asks for at most a few megabytes of room, however large the numbers
    // (room for 2^22 lines was 335 MB of address space, which a process under a memory cap does
    // not have).
    static constexpr uint64_t kMaxReservedLines = uint64_t{1} << 16;

private:
    struct Records final : DiffSink {
        std::vector<DiffFile> files;
        void file(std::string path) override;
        void renamed_from(std::string old_path) override;
        void renamed_to(std::string path) override;
        void status(std::string_view status) override;
        void binary() override;
        void hunk(uint32_t old_start, uint32_t old_lines, uint32_t new_start, uint32_t new_lines) override;
        void line(std::string_view type, std::string_view content, std::optional<uint32_t> old_no,
                  std::optional<uint32_t> new_no) override;
        void hunk_end() override;
        void file_end(uint32_t added, uint32_t deleted) override;
    };
    Records records_;
    DiffScanner scanner_;
};
// One range of a hunk header without its "-" or "+": {start, count}, each 1 when not a number.
std::pair<uint32_t, uint32_t> parse_hunk_range(std::string_view range);
// A C-style quoted text starting at s[pos] == '"': its decoded bytes into `out`; the offset just
// after the closing quote, or npos when it does not close. `strict` reads it as git's own reader
// of the paths it stores does: a NUL, an escape it does not know or a broken octal one is npos
// too; otherwise those stand for themselves, as a header git wrote never holds them.
size_t read_c_quoted(std::string_view s, size_t pos, std::string& out, bool strict = false);
// A path as git writes it in a header: a double-quoted one has its C-style escapes undone.
std::string unquote_git_path(std::string_view s);
// The same as raw bytes, for comparing with the index's paths: nothing is made valid text.
std::string unquote_git_bytes(std::string_view s);
// The new path named by the text after "diff --git ", without its "b/"; "unknown" when the
// line names none. `certain` is false when spaces in a renamed path leave the split unclear.
std::string header_path(std::string_view line, bool& certain);

}  // namespace marnel::git
