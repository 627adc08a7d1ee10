// What a transcript's tail gives (the last assistant reply, the model): the lines read_last_lines
// would answer, taken last first as each is found, reading the file from its end into a few
// reused blocks.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/sessions/json.hpp"
#include "commands/sessions/long_line.hpp"
#include "commands/sessions/store.hpp"
#include "support/fd.hpp"
#include "support/file_read.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::sessions {

using detail::LineReader;
using detail::LineView;

namespace {

// The reply one whole line gives, or none.
std::optional<std::string> line_reply(LineReader& reader, LineView& v, std::string_view line) {
    if (!reader.read(line, false, v) || !v.message_object || v.role != std::string_view("assistant") ||
        v.content != LineView::Content::Array)
        return std::nullopt;
    for (const auto& b : v.blocks) {
        if (!b.text) continue;
        std::string_view t = utf::trim_white_space(*b.text);
        if (!t.empty()) return truncate_with_ellipsis(t, 100);
    }
    return std::nullopt;
}

// The model one whole line names, or none.
std::optional<std::string> line_model(LineReader& reader, LineView& v, std::string_view line) {
    if (!reader.read(line, false, v) || !v.message_object || !v.model) return std::nullopt;
    return std::string(*v.model);
}

bool may_name_model(std::string_view line) { return may_name(line, "model"); }

// What one search of a tail looks for: a quick test of a line's bytes (false: the line cannot
// give it), what a line gives read whole, and what it gives streamed (decoded lossily).
struct TailRule {
    bool (*may_give)(std::string_view);
    std::optional<std::string> (*whole)(LineReader&, LineView&, std::string_view);
    std::optional<std::string> (*streamed)(const detail::LineFill&);
    // A line longer than this gives nothing (the whole-line reader it stands in for takes none).
    uint64_t most = std::numeric_limits<uint64_t>::max();
};

// The whole-line reader takes no text past 4 GiB.
const TailRule kReplyRule{&may_name_assistant, &line_reply,
                          [](const detail::LineFill& f) { return detail::long_line_reply(f); }, 0xFFFFFFFFull};
const TailRule kModelRule{&may_name_model, &line_model,
                          [](const detail::LineFill& f) { return detail::long_line_model(f); }};

// Every read: one block of the file, from a multiple of kBlock (or the file's end) down to the
// multiple below, into a block's room that starts on a page. The kernel's copy out of the page
// cache then runs at its best (see kReadAlign), and a block of this size stays in the processor's
// cache while it is looked at.
constexpr size_t kBlock = 64 * 1024;

// Blocks' room kept between calls, two megabytes at most: fresh room per block and call costs its
// page faults, which cost more than the reads that fill it.
class BlockPool {
public:
    // The room for every kept block is taken at once: giving one back, which the blocks' holder
    // does as it is destroyed, then never allocates.
    BlockPool() { free_.reserve(kKept); }
    ReadBuffer take() {
        {
            std::lock_guard<std::mutex> lk(m_);
            if (!free_.empty()) {
                auto b = std::move(free_.back());
                free_.pop_back();
                return b;
            }
        }
        return read_buffer(kBlock);
    }
    void give(ReadBuffer b) {
        std::lock_guard<std::mutex> lk(m_);
        if (free_.size() < kKept) free_.push_back(std::move(b));
    }

private:
    static constexpr size_t kKept = 32;
    std::mutex m_;
    std::vector<ReadBuffer> free_;
};

// Never destroyed: a call still running while the process exits may give its blocks back.
BlockPool& block_pool() {
    static BlockPool* pool = new BlockPool;
    return *pool;
}

// File bytes read backwards, each read kept as its own block: nothing held is ever copied, and
// what is done with leaves from the top a whole block at a time.
class Blocks {
public:
    Blocks() = default;
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks() {
        while (!blocks_.empty()) {
            block_pool().give(std::move(blocks_.back().data));
            blocks_.pop_back();
        }
    }

    // m is at most kBlock.
    Status read_below(int fd, uint64_t at, size_t m) {
        Block b{at, block_pool().take(), m};
        if (Status st = read_exact_at(fd, b.data.get(), m, at); !st) {
            block_pool().give(std::move(b.data));
            return st;
        }
        blocks_.push_front(std::move(b));
        return ok_status();
    }
    // Lets go of the blocks that lie wholly at or above `top`.
    void drop_from(uint64_t top) {
        while (!blocks_.empty() && blocks_.back().at >= top) {
            block_pool().give(std::move(blocks_.back().data));
            blocks_.pop_back();
        }
    }
    // The held pieces of [b, e), highest first, to `f`.
    template <class F>
    void each_down(uint64_t b, uint64_t e, F&& f) const {
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
            uint64_t lo = std::max(b, it->at), hi = std::min(e, it->at + it->size);
            if (lo < hi) f(lo, std::string_view(it->data.get() + (lo - it->at), static_cast<size_t>(hi - lo)));
        }
    }
    // The last "\n" in [b, e), if any.
    std::optional<uint64_t> last_line_end(uint64_t b, uint64_t e) const {
        std::optional<uint64_t> found;
        each_down(b, e, [&](uint64_t at, std::string_view v) {
            if (found) return;
            if (const void* hit = ::memrchr(v.data(), '\n', v.size()))
                found = at + static_cast<uint64_t>(static_cast<const char*>(hit) - v.data());
        });
        return found;
    }
    // [b, e) in one piece: a view into its block, or a copy into `scratch` when it spans blocks.
    std::string_view whole(uint64_t b, uint64_t e, std::string& scratch) const {
        std::vector<std::string_view> pieces;
        each_down(b, e, [&](uint64_t, std::string_view v) { pieces.push_back(v); });
        if (pieces.size() == 1) return pieces[0];
        scratch.clear();
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) scratch.append(*it);
        return scratch;
    }

private:
    struct Block {
        uint64_t at;
        ReadBuffer data;
        size_t size;
    };
    std::deque<Block> blocks_;  // lowest first
};

// The lines read_last_lines answers for a file of 64 KiB or more, last first, each as soon as it
// is whole. Its rule is kept exactly: 8 KiB blocks are taken from the end until the lines found
// number at least n, and the earliest stretch counts as a line (the tail of a longer one) only
// when they number exactly n. The bytes are read once, a block at a time; a line is held until it
// is whole unless it grows past the seams' tail_keep: then it is let go as it is read, and read
// again in pieces only when it may give what is looked for at all.
class TailLines {
public:
    struct Line {
        uint64_t begin, end;  // in the file, without the line end
        bool had_nl;
        bool held;      // its bytes are in blocks()
        bool may_give;  // for a line not held
    };

    TailLines(int fd, uint64_t size, size_t n, bool (*may_give)(std::string_view))
        : fd_(fd),
          size_(size),
          n_(n),
          may_give_(may_give),
          pos_(size),
          from_(size),
          scan_(size),
          read_at_(size),
          top_(size),
          seg_end_(size) {}

    const Blocks& blocks() const { return blocks_; }

    // The next line, last first; false when the lines are done. Fails as read_last_lines fails.
    Result<bool> next(Line& line) {
        for (;;) {
            if (ready_) {
                line = *ready_;
                ready_.reset();
                return true;
            }
            if (done_) return false;
            if (scan_ > from_) {
                // The next line end in the block, last first; the line it closes is whole.
                auto x = blocks_.last_line_end(from_, scan_);
                if (!x) {
                    scan_ = from_;
                    continue;
                }
                if (!found_nl_) {
                    found_nl_ = true;
                    tail_nonempty_ = *x + 1 < size_;
                    if (tail_nonempty_) take(*x + 1, size_, false);
                } else {
                    take(*x + 1, seg_end_, true);
                }
                ++nls_;
                seg_end_ = scan_ = *x;
                continue;
            }
            // The block is done.
            pos_ = from_;
            if (!found_nl_) tail_nonempty_ = pos_ < size_;
            if (!over_ && top_ - pos_ > detail::long_line_seams().tail_keep) over_ = true;
            if (over_) {
                // The unfinished line is let go as far as it has been looked at (the block that
                // holds its lowest byte stays); whether it may give what is looked for is kept.
                probe(pos_, top_);
                top_ = pos_;
                blocks_.drop_from(top_);
            }
            if (count() >= n_ || pos_ == 0) {
                // The earliest stretch, from pos_ to the first line end found.
                done_ = true;
                if (count() <= n_) take(pos_, seg_end_, found_nl_);
                continue;
            }
            from_ = pos_ - std::min<uint64_t>(8192, pos_);
            scan_ = pos_;
            if (Status st = read_down_to(from_); !st) return std::move(st).take_error();
        }
    }

private:
    size_t count() const { return nls_ + (tail_nonempty_ ? 1 : 0); }

    // The line [b, e) is whole: it is handed out when it is among the last n; what is held of it
    // is then let go.
    void take(uint64_t b, uint64_t e, bool had_nl) {
        size_t index = taken_++;
        if (index < n_) {
            if (over_) probe(b, e);
            ready_ = Line{b, e, had_nl, !over_, named_};
            if (!over_ && had_nl && e > b) {
                std::string last;
                std::string_view v = blocks_.whole(e - 1, e, last);
                if (v == "\r") --ready_->end;
            }
        }
        // The next line ends before b.
        top_ = std::min(top_, b > 0 ? b - 1 : 0);
        over_ = named_ = false;
        carry_.clear();
    }

    // Reads backwards until `from` is held, a block at a time.
    Status read_down_to(uint64_t from) {
        // What lies above the line being gathered is done with (the lines handed out are).
        blocks_.drop_from(top_ + 1);
        while (read_at_ > from) {
            const uint64_t below = (read_at_ - 1) / kBlock * kBlock;
            const auto m = static_cast<size_t>(read_at_ - below);
            if (Status st = blocks_.read_below(fd_, below, m); !st) return st;
            read_at_ = below;
        }
        return ok_status();
    }

    // may_give over the held bytes of [b, e), highest first, with the first bytes of what was
    // looked at above them, so that a word across two pieces is seen.
    void probe(uint64_t b, uint64_t e) {
        blocks_.each_down(b, std::min(e, top_), [&](uint64_t, std::string_view v) {
            if (named_) return;
            std::string across(v.substr(v.size() - std::min<size_t>(v.size(), 8)));
            across += carry_;
            named_ = may_give_(v) || may_give_(across);
            carry_.assign(v.substr(0, std::min<size_t>(v.size(), 8)));
        });
    }

    const int fd_;
    const uint64_t size_;
    const size_t n_;
    bool (*const may_give_)(std::string_view);
    uint64_t pos_;          // the rule's blocks have gathered [pos_, size_)
    uint64_t from_, scan_;  // the block being looked at is [from_, pos_); line ends above scan_ are seen
    uint64_t read_at_;      // read from here to the end; what the line being gathered needs lies below top_
    uint64_t top_;
    Blocks blocks_;
    size_t nls_ = 0, taken_ = 0;
    bool found_nl_ = false, tail_nonempty_ = false, done_ = false;
    uint64_t seg_end_;    // the earliest line end found (where the earliest stretch ends)
    bool over_ = false;   // the line being gathered is too long to hold
    bool named_ = false;  // it may name the assistant, as far as it was looked at
    std::string carry_;   // the first bytes of what was looked at of it
    std::optional<Line> ready_;
};

// may_give over a line held in pieces, first first: the member looked for is usually near the
// start, where this stops.
bool pieces_may_give(const std::vector<std::string_view>& pieces, bool (*may_give)(std::string_view)) {
    std::string across;
    for (std::string_view p : pieces) {
        across += p.substr(0, std::min<size_t>(p.size(), 8));
        if (may_give(across) || may_give(p)) return true;
        across.assign(p.substr(p.size() - std::min<size_t>(p.size(), 8)));
    }
    return false;
}

// The first answer of `rule` among the last n lines of the file, last line first.
Result<std::optional<std::string>> find_in_tail(const fs::path& path, size_t n, const TailRule& rule) {
    auto opened = open_regular_file(path);
    if (!opened) return std::move(opened).take_error();
    Fd owner(*opened);
    const int fd = owner.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    LineReader reader;
    LineView v;
    if (size < 65536) {
        auto lines = read_last_lines(path, n);
        if (!lines) return std::move(lines).take_error();
        for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
            if (!rule.may_give(*it)) continue;
            if (auto found = rule.whole(reader, v, *it)) return found;
        }
        return std::optional<std::string>();
    }
    TailLines tail(fd, size, n, rule.may_give);
    TailLines::Line line{};
    std::string scratch;
    for (;;) {
        auto more = tail.next(line);
        if (!more) return std::move(more).take_error();
        if (!*more) return std::optional<std::string>();
        std::vector<std::string_view> pieces;  // of a held line, first first
        if (line.held) {
            tail.blocks().each_down(line.begin, line.end, [&](uint64_t, std::string_view p) { pieces.push_back(p); });
            std::reverse(pieces.begin(), pieces.end());
        }
        if (!(line.held ? pieces_may_give(pieces, rule.may_give) : line.may_give)) continue;
        if (line.end - line.begin > rule.most) continue;
        std::optional<std::string> found;
        if (!line.held) {
            detail::FileLine bytes(fd, line.begin, line.end, line.had_nl);
            found = rule.streamed(bytes.fill());
            if (bytes.failed()) return err(bytes.error());
        } else if (line.end - line.begin >= detail::long_line_seams().long_line) {
            auto next = pieces.begin();
            found = rule.streamed([&](const char*& d, size_t& size) {
                if (next == pieces.end()) return false;
                d = next->data();
                size = next->size();
                ++next;
                return true;
            });
        } else {
            std::string_view bytes = tail.blocks().whole(line.begin, line.end, scratch);
            std::string decoded;
            if (!utf::is_valid_utf8(bytes)) bytes = decoded = utf::lossy_utf8(bytes);
            found = rule.whole(reader, v, bytes);
        }
        if (found) return found;
    }
}

}  // namespace

std::optional<std::string> last_assistant_reply(const std::vector<std::string>& lines) {
    LineReader reader;
    LineView v;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!may_name_assistant(*it)) continue;
        if (auto reply = line_reply(reader, v, *it)) return reply;
    }
    return std::nullopt;
}

Result<std::optional<std::string>> last_reply_in_tail(const fs::path& path, size_t n) {
    return find_in_tail(path, n, kReplyRule);
}

Result<std::optional<std::string>> last_model_in_tail(const fs::path& path, size_t n) {
    return find_in_tail(path, n, kModelRule);
}

}  // namespace marnel::sessions
