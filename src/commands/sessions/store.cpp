#include "commands/sessions/store.hpp"

#include <dirent.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "commands/sessions/json.hpp"
#include "commands/sessions/long_line.hpp"
#include "support/fd.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/json.hpp"
#include "support/json_shape.hpp"
#include "support/project_path.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::sessions {

using detail::JsonReader;
using detail::LineReader;
using detail::LineView;

const SessionEntry* SessionsIndex::find(std::string_view id) const {
    for (const auto& e : entries)
        if (e.sessionId == id) return &e;
    return nullptr;
}

namespace {

// Typed reads with the strictness of the index record: a wrong type makes the index unusable.
// Each reads a value as simdjson or the grammar gave it (sessions/json.hpp).
template <class E>
bool read_text(const E& v, std::string& out) {
    auto s = detail::string_of(v);
    if (!s) return false;
    out.assign(*s);
    return true;
}

template <class E>
bool read_opt_text(const E& v, std::optional<std::string>& out) {
    if (detail::is_null(v)) {
        out.reset();
        return true;
    }
    out.emplace();
    return read_text(v, *out);
}

template <class E>
bool read_u32(const E& v, uint32_t& out) {
    // Only whole numbers written without fraction or exponent come out as integers.
    auto u = detail::natural_of(v);
    if (!u || *u > std::numeric_limits<uint32_t>::max()) return false;
    out = static_cast<uint32_t>(*u);
    return true;
}

template <class E>
bool read_opt_u32(const E& v, std::optional<uint32_t>& out) {
    if (detail::is_null(v)) {
        out.reset();
        return true;
    }
    out.emplace();
    return read_u32(v, *out);
}

enum EntryField { kSessionId, kFullPath, kFirstPrompt, kSummary, kMessageCount, kCreated, kModified, kProjectPath };
constexpr std::string_view kEntryKeys[] = {"sessionId",    "fullPath", "firstPrompt", "summary",
                                           "messageCount", "created",  "modified",    "projectPath"};

template <class E>
bool read_entry_field(SessionEntry& e, int f, const E& v) {
    switch (f) {
        case kSessionId: return read_text(v, e.sessionId);
        case kFullPath: return read_text(v, e.fullPath);
        case kFirstPrompt: return read_opt_text(v, e.firstPrompt);
        case kSummary: return read_opt_text(v, e.summary);
        case kMessageCount: return read_opt_u32(v, e.messageCount);
        case kCreated: return read_opt_text(v, e.created);
        case kModified: return read_opt_text(v, e.modified);
        default: return read_text(v, e.projectPath);
    }
}

template <class E>
bool read_entry(const E& v, SessionEntry& e) {
    if (detail::is_array(v)) {
        // The record's array form: exactly its eight fields in order.
        if (detail::item_count(v) != 8) return false;
        int f = 0;
        bool ok = true;
        detail::each_item(v, [&](const E& x) { ok = ok && read_entry_field(e, f++, x); });
        return ok;
    }
    if (!detail::is_object(v)) return false;
    bool seen[8] = {};
    bool ok = true;
    detail::each_member(v, [&](std::string_view key, const E& value) {
        for (int f = 0; ok && f < 8; ++f) {
            if (key != kEntryKeys[f]) continue;
            if (seen[f]) ok = false;  // a key given twice
            seen[f] = true;
            ok = ok && read_entry_field(e, f, value);
            break;
        }
    });
    // Optional keys may be missing; the three texts may not.
    return ok && seen[kSessionId] && seen[kFullPath] && seen[kProjectPath];
}

// Which entries an index read keeps: all of them (null), or those whose id it answers true for.
// Every entry is checked either way.
using Wanted = std::function<bool(std::string_view session_id)>;

template <class E>
bool read_entries(const E& v, std::vector<SessionEntry>& out, const Wanted* wanted) {
    if (!detail::is_array(v)) return false;
    if (wanted == nullptr) out.reserve(detail::item_count(v));
    bool ok = true;
    SessionEntry e;
    detail::each_item(v, [&](const E& x) {
        if (!ok) return;
        e = SessionEntry{};
        ok = read_entry(x, e);
        if (ok && (wanted == nullptr || (*wanted)(e.sessionId))) out.push_back(std::move(e));
    });
    return ok;
}

template <class E>
std::optional<SessionsIndex> index_of(const E& doc, const Wanted* wanted) {
    SessionsIndex idx;
    if (detail::is_array(doc)) {
        if (detail::item_count(doc) != 3) return std::nullopt;
        int at = 0;
        bool ok = true;
        detail::each_item(doc, [&](const E& x) {
            if (!ok) return;
            if (at == 0) ok = read_u32(x, idx.version);
            else if (at == 1) ok = read_entries(x, idx.entries, wanted);
            else ok = read_text(x, idx.originalPath);
            ++at;
        });
        if (!ok) return std::nullopt;
        return idx;
    }
    if (!detail::is_object(doc)) return std::nullopt;
    bool version = false, entries = false, original = false, ok = true;
    detail::each_member(doc, [&](std::string_view key, const E& value) {
        if (!ok) return;
        if (key == "version") {
            ok = !version && read_u32(value, idx.version);
            version = true;
        } else if (key == "entries") {
            ok = !entries && read_entries(value, idx.entries, wanted);
            entries = true;
        } else if (key == "originalPath") {
            ok = !original && read_text(value, idx.originalPath);
            original = true;
        }
    });
    if (!ok || !version || !entries || !original) return std::nullopt;
    return idx;
}

// The last top-level `originalPath` when it is a string.
template <class E>
std::optional<std::string> original_path_of(const E& doc) {
    if (!detail::is_object(doc)) return std::nullopt;
    std::optional<decltype(detail::hold(doc))> original;
    detail::each_member(doc, [&](std::string_view key, const E& value) {
        if (key == "originalPath") original = detail::hold(value);  // a key given twice: the later one
    });
    std::string path;
    if (!original || !read_text(detail::held(*original), path)) return std::nullopt;
    return path;
}

bool index_is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lines of a file through a fixed buffer. Each line comes with the padding the JSON reader needs
// behind it. A line that reaches long_line_seams().long_line bytes is not gathered: it is handed
// out as a long line, for its reader to take in pieces as they are read.
class FileLines {
public:
    explicit FileLines(const fs::path& p, bool seen_regular = false)
        : fd_(seen_regular ? open_seen_regular_fd(p) : open_regular_fd(p)) {}
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;
    bool is_open() const { return static_cast<bool>(fd_); }

    // The next line without its "\n" (and a "\r" before it), or a long line (is_long(), with
    // `line` empty); false at the end or on an error. A long line not read to its end is passed
    // over here.
    bool next(std::string_view& line) {
        if (long_) {
            const char* d;
            size_t n;
            while (long_piece(d, n)) {
            }
            long_ = false;
        }
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(buf_.data() + scanned_, '\n', len_ - scanned_));
            if (nl != nullptr) {
                size_t end = static_cast<size_t>(nl - buf_.data());
                line = trim_cr(start_, end);
                start_ = scanned_ = end + 1;
                return true;
            }
            scanned_ = len_;
            if (eof_) {
                if (start_ == len_) return false;
                line = trim_cr(start_, len_, false);
                start_ = scanned_ = len_;
                return true;
            }
            if (len_ - start_ >= detail::long_line_seams().long_line) {
                long_ = true;
                long_done_ = false;
                long_at_ = at_ + start_;
                line = {};
                return true;
            }
            fill();
        }
    }

    bool is_long() const { return long_; }
    // The long line's bytes in pieces, once.
    detail::LineFill long_fill() {
        return [this](const char*& d, size_t& n) { return long_piece(d, n); };
    }
    // The long line again, from any of its offsets.
    detail::LineFrom long_from() const {
        return detail::FileLine(fd_.get(), long_at_, std::numeric_limits<uint64_t>::max(), false).from();
    }

private:
    std::string_view trim_cr(size_t b, size_t e, bool had_nl = true) {
        if (had_nl && e > b && buf_[e - 1] == '\r') --e;
        return std::string_view(buf_.data() + b, e - b);
    }

    // The next piece of the long line: the buffered bytes up to its "\n" (a "\r" before it left
    // out), reading on as needed. A "\r" at the end of a piece waits for the byte after it.
    bool long_piece(const char*& d, size_t& n) {
        while (!long_done_) {
            if (start_ == len_ || (len_ - start_ == 1 && buf_[start_] == '\r' && !eof_)) {
                if (eof_) {
                    long_done_ = true;
                    if (start_ == len_) return false;
                    d = buf_.data() + start_;
                    n = len_ - start_;
                    start_ = scanned_ = len_;
                    return true;
                }
                fill();
                continue;
            }
            const char* nl = static_cast<const char*>(std::memchr(buf_.data() + start_, '\n', len_ - start_));
            d = buf_.data() + start_;
            if (nl != nullptr) {
                size_t end = static_cast<size_t>(nl - buf_.data());
                n = trim_cr(start_, end).size();
                start_ = scanned_ = end + 1;
                long_done_ = true;
                return true;
            }
            size_t end = len_;
            if (!eof_ && buf_[end - 1] == '\r') --end;
            n = end - start_;
            start_ = scanned_ = end;
            return true;
        }
        return false;
    }

    void fill() {
        if (start_ > 0) {
            std::memmove(buf_.data(), buf_.data() + start_, len_ - start_);
            len_ -= start_;
            scanned_ -= start_;
            at_ += start_;
            start_ = 0;
        }
        const size_t want = detail::long_line_seams().read_size(kChunk);
        if (buf_.size() < len_ + want + detail::kJsonPadding)
            buf_.resize(std::max(buf_.size() * 2, len_ + want + detail::kJsonPadding));
        ssize_t n = read_at(fd_.get(), buf_.data() + len_, want, at_ + len_);
        if (n <= 0) eof_ = true;
        else len_ += static_cast<size_t>(n);
    }

    static constexpr size_t kChunk = 64 * 1024;
    Fd fd_;
    std::string buf_;
    uint64_t at_ = 0;                           // file offset of buf_[0]
    size_t start_ = 0, len_ = 0, scanned_ = 0;  // scanned_: no "\n" in [start_, scanned_)
    bool eof_ = false;
    bool long_ = false, long_done_ = false;
    uint64_t long_at_ = 0;  // file offset of the long line
};

bool is_marker_prompt(std::string_view t) {
    return t.rfind("<local-command", 0) == 0 || t.rfind("<command-name", 0) == 0 ||
           t.rfind("<user-prompt-submit-hook", 0) == 0;
}

// Whether the role stands at `p`, which has at least six bytes from it to the line's end.
bool names_at(const char* p, const char* end) {
    if (p[0] == '\\') {
        if (std::memcmp(p + 1, "u00", 3) != 0) return false;
        std::string_view x(p + 4, 2);
        return x == "61" || x == "73" || x == "69" || x == "74" || x == "6e" || x == "6E";
    }
    return end - p >= 9 && std::memcmp(p, "assistant", 9) == 0;
}

}  // namespace

bool may_name(std::string_view line, std::string_view word) {
    // The word stands in the line as it is, or with some of its letters escaped.
    // (memmem, not find: a text full of the word's first letter makes find stop at each of them.)
    auto at = [&](size_t from, std::string_view w) -> size_t {
        if (from >= line.size()) return std::string_view::npos;
        const void* hit = ::memmem(line.data() + from, line.size() - from, w.data(), w.size());
        return hit == nullptr ? std::string_view::npos
                              : static_cast<size_t>(static_cast<const char*>(hit) - line.data());
    };
    if (at(0, word) != std::string_view::npos) return true;
    for (size_t p = at(0, "\\u00"); p != std::string_view::npos; p = at(p + 1, "\\u00")) {
        if (p + 6 > line.size()) break;
        int hi = utf::hex_digit(static_cast<unsigned char>(line[p + 4]));
        int lo = utf::hex_digit(static_cast<unsigned char>(line[p + 5]));
        if (hi >= 0 && lo >= 0 && word.find(static_cast<char>(hi * 16 + lo)) != std::string_view::npos) return true;
    }
    return false;
}

bool may_name_assistant(std::string_view line) {
    // The role "assistant" stands in the line as it is, or with one of its letters escaped
    // ("\u0061" and the like). This runs over every byte of a tool output of many megabytes
    // that cannot name the assistant, so both forms are looked for in one pass, sixteen places
    // at once by the first byte and one further on ("a" and the "t" eight after it, "\" and the
    // "0" three after it), and only where those match is the rest compared.
    const char* d = line.data();
    const char* end = d + line.size();
    const size_t n = line.size();
    const __m128i a = _mm_set1_epi8('a'), t = _mm_set1_epi8('t'), bs = _mm_set1_epi8('\\'), zero = _mm_set1_epi8('0');
    size_t i = 0;
    for (; i + 24 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 3));
        __m128i x8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 8));
        __m128i hit = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x8, t)),
                                   _mm_and_si128(_mm_cmpeq_epi8(x, bs), _mm_cmpeq_epi8(x3, zero)));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1)
            if (names_at(d + i + static_cast<size_t>(__builtin_ctz(mask)), end)) return true;
    }
    for (; i + 6 <= n; ++i)
        if (names_at(d + i, end)) return true;
    return false;
}

namespace {

// A whole index is read only when its tree fits the room every tree reader of outside text keeps
// to: simdjson's tape of a text packed with tiny values takes twelve times its size.
bool fits_room(std::string_view text) {
    return json::node_tree_bytes(json::measure(text)) <= json::tree_room(text.size());
}

}  // namespace

std::optional<SessionsIndex> parse_sessions_index(std::string_view text, const Wanted* wanted) {
    JsonReader reader;
    if (!fits_room(text) || !reader.parse(text, false)) return std::nullopt;
    return reader.fast() ? index_of(reader.element(), wanted) : index_of(reader.node(), wanted);
}

std::optional<SessionsIndex> parse_sessions_index(std::string_view text) { return parse_sessions_index(text, nullptr); }

std::optional<SessionsIndex> read_usable_index(const fs::path& folder) {
    auto text = read_file(folder / kIndexFileName, kIndexFileLimit);
    if (!text) return std::nullopt;
    return parse_sessions_index(*text);  // the reader refuses text that is not UTF-8
}

Result<std::optional<SessionsIndex>> read_index(const fs::path& folder) {
    auto text = read_file(folder / kIndexFileName, kIndexFileLimit);
    if (!text) {
        if (is_too_large(text.error())) return std::move(text).take_error();
        return std::optional<SessionsIndex>();
    }
    return parse_sessions_index(*text);
}

namespace {

Result<std::string> read_index_text(const fs::path& folder) {
    return read_file(folder / kIndexFileName, kIndexFileLimit);
}

}  // namespace

std::string recorded_project_path(const SessionsIndex* index, std::string_view folder_name) {
    if (index != nullptr) {
        std::string p = index->originalPath;
        for (char& c : p)
            if (c == '\\') c = '/';
        return p;
    }
    if (!utf::is_valid_utf8(folder_name)) return decode_project_dir_name("");
    return decode_project_dir_name(folder_name);
}

std::optional<std::string> transcript_session_id(const fs::path& entry) {
    if (entry.extension() != ".jsonl") return std::nullopt;
    std::string stem = entry.stem().string();
    if (!utf::is_valid_utf8(stem) || stem.rfind("agent-", 0) == 0) return std::nullopt;
    return stem;
}

namespace {

// The prompt a parsed line offers as the session's first, or none.
std::optional<std::string_view> prompt_of(const LineView& v) {
    if (v.type != std::string_view("user") || v.is_meta || !v.message_object) return std::nullopt;
    std::optional<std::string_view> text;
    if (v.content == LineView::Content::String) {
        text = v.content_text;
    } else if (v.content == LineView::Content::Array) {
        for (const auto& b : v.blocks)
            if (b.type == std::string_view("text") && b.text) {
                text = b.text;
                break;
            }
    }
    if (!text || is_marker_prompt(*text)) return std::nullopt;
    return text;
}

// The first lines of a transcript as the session check (a line with a `sessionId` among the
// first 10) and the first prompt (among the first 100) read them; reading stops once what is
// asked for is known. With `check_session`, a file that is no session has no first prompt.
TranscriptHead read_head(FileLines& lines, bool check_session, bool want_prompt) {
    TranscriptHead head;
    if (!lines.is_open()) return head;
    LineReader reader;
    LineView v;
    std::string_view line;
    bool prompt_done = !want_prompt;
    for (int i = 0; i < 100 && lines.next(line); ++i) {
        bool has_session = false;
        std::optional<std::string_view> prompt;
        detail::LongHead long_head;
        if (lines.is_long()) {
            long_head = detail::long_line_head(lines.long_fill(), lines.long_from(), !prompt_done);
            has_session = long_head.session;
            if (long_head.prompt && !is_marker_prompt(*long_head.prompt)) prompt = *long_head.prompt;
        } else if (reader.read(line, true, v)) {
            has_session = v.has_session_id;
            if (!prompt_done) prompt = prompt_of(v);
        }
        if (i < 10 && has_session) head.session = true;
        if (!prompt_done && prompt) {
            // A long line's prompt was read into its own string: it is taken, not copied.
            if (lines.is_long()) head.first_prompt = std::move(long_head.prompt);
            else head.first_prompt.emplace(*prompt);
            prompt_done = true;
        }
        if (check_session && i == 9 && !head.session) break;
        if ((!check_session || head.session) && prompt_done) break;
    }
    if (check_session && !head.session) head.first_prompt.reset();
    return head;
}

}  // namespace

bool is_session_transcript(const fs::path& transcript) {
    if (index_is_dir(transcript)) return false;
    FileLines lines(transcript);
    return read_head(lines, true, false).session;
}

std::optional<std::string> read_first_prompt(const fs::path& transcript) {
    if (index_is_dir(transcript)) return std::nullopt;
    FileLines lines(transcript);
    return read_head(lines, false, true).first_prompt;
}

TranscriptHead read_transcript_head(const fs::path& transcript, bool want_prompt) {
    FileLines lines(transcript, true);
    return read_head(lines, true, want_prompt);
}

std::optional<SessionHeading> session_heading(const SessionEntry* entry,
                                              const std::function<std::optional<std::string>()>& prompt) {
    SessionHeading h;
    if (entry) {
        const std::string& source = entry->summary       ? *entry->summary
                                    : entry->firstPrompt ? *entry->firstPrompt
                                                         : std::string("Untitled session");
        h.title = truncate_with_ellipsis(source, 50);
        h.firstPrompt = entry->firstPrompt;
        h.messageCount = entry->messageCount;
        return h;
    }
    h.firstPrompt = prompt();
    if (!h.firstPrompt) return std::nullopt;
    h.title = truncate_with_ellipsis(*h.firstPrompt, 50);
    return h;
}

LooseOriginalPaths loose_original_paths(std::string& text) {
    LooseOriginalPaths out;
    text.reserve(text.size() + detail::kJsonPadding);
    thread_local simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    simdjson::ondemand::object top;
    if (parser.iterate(simdjson::padded_string_view(text.data(), text.size(), text.capacity())).get(doc) ||
        doc.get_object().get(top)) {
        out.unsure = true;
        return out;
    }
    for (auto field : top) {
        std::string_view key, value;
        if (field.unescaped_key().get(key)) {
            out.unsure = true;
            return out;
        }
        if (key != "originalPath") continue;
        // A string this reader refuses (half a surrogate pair) is left to the strict read.
        if (field.value().get_string().get(value)) out.unsure = true;
        else out.paths.emplace_back(value);
    }
    return out;
}

ProjectFolder::ProjectFolder(fs::path path) : path_(std::move(path)) {
    std::string raw = path_.filename().string();
    if (utf::is_valid_utf8(raw)) name_ = std::move(raw);
}

// Once, as std::call_once has it: a read that throws leaves the index to the next caller.
void ProjectFolder::load() {
    std::lock_guard<std::mutex> g(load_m_);
    if (loaded_) return;
    take(read_index_text(path_));
    loaded_ = true;
}

void ProjectFolder::load(Result<std::string> index_text) {
    std::lock_guard<std::mutex> g(load_m_);
    if (loaded_) return;
    take(std::move(index_text));
    loaded_ = true;
}

void ProjectFolder::keep_entries_of(const std::vector<TranscriptFile>& files) {
    for (const auto& f : files) wanted_.insert(f.id);
    keep_some_ = true;
}

void ProjectFolder::take(Result<std::string> text) {
    if (!text) {
        if (is_too_large(text.error())) failure_ = text.error();
        take(std::nullopt);
        return;
    }
    const Wanted wanted = [this](std::string_view id) { return wanted_.find(std::string(id)) != wanted_.end(); };
    take(parse_sessions_index(*text, keep_some_ ? &wanted : nullptr));
}

void ProjectFolder::take(std::optional<SessionsIndex> index) {
    entries_.clear();  // what a take cut short left points into the index it replaces
    index_ = std::move(index);
    project_path_ = recorded_project_path(index_ ? &*index_ : nullptr, name_);
    if (index_)
        for (const auto& e : index_->entries) entries_.emplace(e.sessionId, &e);  // the first one stays
}

const SessionEntry* ProjectFolder::entry(std::string_view id) const {
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second;
}

std::vector<TranscriptFile> list_transcripts(const fs::path& folder, size_t folder_index) {
    std::vector<TranscriptFile> out;
    std::error_code ec;
    FolderListing files(folder, ec);
    if (ec) return out;
    // The names are checked before the metadata is read, and it is read relative to the open
    // folder: a lookup of the whole path for each of thousands of files was most of the walk.
    for (; files != FolderListing(); files.increment(ec)) {
        if (ec) break;
        const fs::path& f = files->path();
        auto id = transcript_session_id(f);
        if (!id) continue;
        struct stat st {};
        bool meta = ::fstatat(files.fd(), f.filename().c_str(), &st, 0) == 0;
        if (meta && S_ISDIR(st.st_mode)) continue;
        uint64_t t = meta && st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
        out.push_back(TranscriptFile{f, std::move(*id), t, folder_index, meta && S_ISREG(st.st_mode)});
    }
    return out;
}

size_t worker_count(size_t jobs) {
    // The processors this process may run on, not all the machine has: started on two of them
    // (a container's share, taskset), eight threads would take turns on two, each turn evicting
    // the read buffer of the one before from the processor's cache.
    size_t cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<size_t>(CPU_COUNT(&set));
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    if (cpus == 0) cpus = 2;
    return std::max<size_t>(1, std::min({cpus, size_t{8}, jobs}));
}

void in_parallel(size_t n, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    std::mutex m;
    std::exception_ptr failed;
    auto run = [&]() noexcept {
        try {
            for (size_t i; (i = next.fetch_add(1)) < n;) job(i);
        } catch (...) {
            next.store(n);
            std::lock_guard<std::mutex> g(m);
            if (!failed) failed = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(worker_count(n));
        for (size_t t = 1; t < worker_count(n); ++t) pool.emplace_back(run);
    } catch (...) {
        // Fewer helpers than asked for: those started and this thread do the work.
    }
    run();
    for (auto& t : pool) t.join();
    if (failed) std::rethrow_exception(failed);
}

std::string windows_path_to_wsl(std::string_view path) {
    std::string out;
    std::string_view rest = path;
    if (path.size() >= 2 && path[1] == ':') {
        char d = path[0];
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        out = "/mnt/";
        out.push_back(d);
        rest = path.substr(2);
    }
    for (char c : rest) out.push_back(c == '\\' ? '/' : c);
    return out;
}

std::optional<std::string> read_index_original_path(const fs::path& folder) {
    auto text = read_text_file(folder / kIndexFileName, kIndexFileLimit);
    if (!text) return std::nullopt;
    // Read by the store's own reader, so a text the listing takes for JSON is taken here too.
    JsonReader reader;
    if (!fits_room(*text) || !reader.parse(*text, false)) return std::nullopt;
    return reader.fast() ? original_path_of(reader.element()) : original_path_of(reader.node());
}

std::optional<fs::path> find_project_folder(const fs::path& projects, std::string_view wanted_name,
                                            std::string_view normalized_dir,
                                            const std::function<std::string(std::string_view)>& normalize) {
    std::error_code ec;
    FolderListing it(projects, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> candidate;
    for (; it != FolderListing(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (utf::lossy_utf8(p.filename().string()) == wanted_name) return p;
        if (candidate) continue;
        auto original = read_index_original_path(p);
        if (!original) continue;
        std::string n = normalize(*original);
        if (n == normalized_dir || (normalized_dir.size() > n.size() && normalized_dir.compare(0, n.size(), n) == 0 &&
                                    normalized_dir[n.size()] == '/'))
            candidate = p;
    }
    return candidate;
}

}  // namespace marnel::sessions
