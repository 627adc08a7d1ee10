#include "commands/sessions/scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <mutex>

#include "commands/sessions/long_scan.hpp"
#include "commands/sessions/store.hpp"
#include "support/fd.hpp"
#include "support/file_read.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::sessions::detail {

// Why skipping lines by their bytes is exact. A line can only match when the lower-cased text
// of its message holds the query, and so the needle: a stretch of the query made of printable
// ASCII other than `"` and `\`. In the lower-cased text such a stretch comes from characters
// that are printable ASCII themselves or lower-case to ASCII (kLowersToAscii); JSON writes those
// characters as they are, or through a \u escape (or "\/" for "/"). The other escapes ("\n",
// "\"", "\\", ...) stand for characters the needle cannot hold. So a line that holds none of: the
// needle (ASCII case ignored), an escape of such a character, or one of those characters, cannot
// match, and is not parsed. Lines are parsed whole otherwise.
//
// The byte test looks for those escapes by their first digits: "\u00" then 2 to 7 (U+0020 to
// U+007F), "\u01" (U+0130) and "\u21" (U+212A); the escapes of control characters, which
// terminal output fills transcripts with ("\u001b[32m"), are passed over. U+0130 lower-cases to
// "i" and a combining dot, U+212A to "k": either one, raw or escaped, is looked for only when the
// needle holds its ASCII letter, since only then can it stand for a part of the needle. A
// position the byte test stops at is checked exactly before its line is parsed.

namespace {

// Each read fills the same small stretch at the front of the buffer (kScanRead bytes), so the
// stretch stays in the processor's cache between reads: the kernel's copy out of the page cache,
// most of a search's time, then writes into cache instead of fetching every line of the buffer
// from memory first. Measured on transcripts in the page cache, reads whose stretch cycled over
// 128 KiB or more took about three times as long as reads into 64 to 112 KiB. A line longer than
// a read is gathered behind it, in a buffer grown for it.
constexpr size_t kChunk = kScanRead;
// A pooled buffer has room for a read behind an unfinished line of up to a read's length, for
// the place in a page where reads begin, and for the padding of most needles.
constexpr size_t kPooledSize = kReadAlign + 2 * kChunk + 4096;
constexpr size_t kPooled = 8;
constexpr size_t kMaxMatches = 3;
constexpr uint32_t kMaxCount = 100;

bool plain_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c; }
// For the vector test: OR-ing 0x20 folds ASCII letters, and only letters get the mask.
unsigned char fold_mask(unsigned char c) { return (c >= 'a' && c <= 'z') ? 0x20 : 0; }

unsigned char byte_at(const std::string& s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

// Read buffers kept between calls; a fresh megabyte per worker and call costs its page faults.
class BufferPool {
public:
    // The room for every kept buffer is taken at once: giving one back, which a scanner does
    // as it is destroyed, then never allocates.
    BufferPool() { free_.reserve(kPooled); }
    ScanBuffer take(size_t need) {
        {
            std::lock_guard<std::mutex> lk(m_);
            for (size_t k = free_.size(); k-- > 0;)
                if (free_[k].size >= need) {
                    ScanBuffer b = std::move(free_[k]);
                    free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(k));
                    return b;
                }
        }
        size_t n = std::max(need, kPooledSize);
        return ScanBuffer{read_buffer(n), n};
    }
    // Buffers grown for a long line are not kept.
    void give(ScanBuffer b) {
        if (!b.data || b.size > kPooledSize) return;
        std::lock_guard<std::mutex> lk(m_);
        if (free_.size() < kPooled) free_.push_back(std::move(b));
    }

private:
    std::mutex m_;
    std::vector<ScanBuffer> free_;
};

// Never destroyed: a search still running while the process exits may give its buffer back.
BufferPool& buffer_pool() {
    static BufferPool* pool = new BufferPool;
    return *pool;
}

struct Probe {
    const unsigned char* s;
    size_t pa, pb;
    unsigned char ca, cb, ma, mb;
    bool has_needle;
    bool slash;   // "\/" may stand for a "/" of the needle
    bool dotted;  // U+0130 may stand for an "i" of the needle
    bool kelvin;  // U+212A may stand for a "k" of the needle
};

// Whether a trigger may start at `s` (see the top of the file): the needle's two probe bytes, a
// \u escape that may stand for a character of the needle, "\/", or the lead bytes of U+0130
// (C4 B0) and U+212A (E2 84 AA). Reads up to 4 bytes past `s` and up to `pb`.
inline bool may_trigger(const Probe& P, const unsigned char* s) {
    if (P.has_needle && (s[P.pa] | P.ma) == P.ca && (s[P.pb] | P.mb) == P.cb) return true;
    if (s[0] == '\\') {
        if (s[1] == 'u') {
            if (s[2] == '0' && s[3] == '0') return s[4] >= '2' && s[4] <= '7';
            return (P.dotted && s[2] == '0' && s[3] == '1') || (P.kelvin && s[2] == '2' && s[3] == '1');
        }
        return P.slash && s[1] == '/';
    }
    return (P.dotted && s[0] == 0xC4 && s[1] == 0xB0) || (P.kelvin && s[0] == 0xE2 && s[1] == 0x84);
}

size_t scan_scalar(const Probe& P, size_t i, size_t end) {
    for (; i < end; ++i)
        if (may_trigger(P, P.s + i)) return i;
    return end;
}

// The positions of `mask` (bit k for P.s[i + k]) that may_trigger keeps: the vector tests below
// are coarser ("\u" without its digits), may_trigger decides.
inline size_t first_kept(const Probe& P, size_t i, uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) {
        size_t k = i + static_cast<size_t>(__builtin_ctzll(mask));
        if (may_trigger(P, P.s + k)) return k;
    }
    return std::string::npos;
}

#if defined(__x86_64__)
struct Avx2Probe {
    __m256i va, vma, vb, vmb, bs, u, sl, c4, e2, probe_on;
};

// One bit per position of the 32 at `p` that the coarse test keeps.
template <bool Wide>
__attribute__((target("avx2"), always_inline)) inline uint32_t avx2_test(const Avx2Probe& V, const Probe& P,
                                                                         const unsigned char* p) {
    __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i z1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + P.pa));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + P.pb));
    __m256i m = _mm256_and_si256(V.probe_on, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(x, V.vma), V.va),
                                                              _mm256_cmpeq_epi8(_mm256_or_si256(y, V.vmb), V.vb)));
    m = _mm256_or_si256(m, _mm256_and_si256(_mm256_cmpeq_epi8(z, V.bs),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(z1, V.u), _mm256_cmpeq_epi8(z1, V.sl))));
    if constexpr (Wide) m = _mm256_or_si256(m, _mm256_or_si256(_mm256_cmpeq_epi8(z, V.c4), _mm256_cmpeq_epi8(z, V.e2)));
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

template <bool Wide>
__attribute__((target("avx2"))) size_t scan_avx2(const Probe& P, size_t i, size_t end) {
    const Avx2Probe V{_mm256_set1_epi8(static_cast<char>(P.ca)),
                      _mm256_set1_epi8(static_cast<char>(P.ma)),
                      _mm256_set1_epi8(static_cast<char>(P.cb)),
                      _mm256_set1_epi8(static_cast<char>(P.mb)),
                      _mm256_set1_epi8('\\'),
                      _mm256_set1_epi8('u'),
                      _mm256_set1_epi8(P.slash ? '/' : 'u'),
                      _mm256_set1_epi8(static_cast<char>(0xC4)),
                      _mm256_set1_epi8(static_cast<char>(0xE2)),
                      _mm256_set1_epi8(P.has_needle ? static_cast<char>(0xFF) : 0)};
    for (; i + 64 <= end; i += 64) {
        uint64_t mask =
            avx2_test<Wide>(V, P, P.s + i) | (static_cast<uint64_t>(avx2_test<Wide>(V, P, P.s + i + 32)) << 32);
        if (mask != 0) {
            size_t k = first_kept(P, i, mask);
            if (k != std::string::npos) return k;
        }
    }
    return scan_scalar(P, i, end);
}

struct Sse2Probe {
    __m128i va, vma, vb, vmb, bs, u, sl, c4, e2, probe_on;
};

template <bool Wide>
inline uint32_t sse2_test(const Sse2Probe& V, const Probe& P, const unsigned char* p) {
    __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i z1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + P.pa));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + P.pb));
    __m128i m = _mm_and_si128(V.probe_on, _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(x, V.vma), V.va),
                                                        _mm_cmpeq_epi8(_mm_or_si128(y, V.vmb), V.vb)));
    m = _mm_or_si128(
        m, _mm_and_si128(_mm_cmpeq_epi8(z, V.bs), _mm_or_si128(_mm_cmpeq_epi8(z1, V.u), _mm_cmpeq_epi8(z1, V.sl))));
    if constexpr (Wide) m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(z, V.c4), _mm_cmpeq_epi8(z, V.e2)));
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

template <bool Wide>
size_t scan_sse2(const Probe& P, size_t i, size_t end) {
    const Sse2Probe V{_mm_set1_epi8(static_cast<char>(P.ca)),
                      _mm_set1_epi8(static_cast<char>(P.ma)),
                      _mm_set1_epi8(static_cast<char>(P.cb)),
                      _mm_set1_epi8(static_cast<char>(P.mb)),
                      _mm_set1_epi8('\\'),
                      _mm_set1_epi8('u'),
                      _mm_set1_epi8(P.slash ? '/' : 'u'),
                      _mm_set1_epi8(static_cast<char>(0xC4)),
                      _mm_set1_epi8(static_cast<char>(0xE2)),
                      _mm_set1_epi8(P.has_needle ? static_cast<char>(0xFF) : 0)};
    for (; i + 32 <= end; i += 32) {
        uint64_t mask = sse2_test<Wide>(V, P, P.s + i) | (sse2_test<Wide>(V, P, P.s + i + 16) << 16);
        if (mask != 0) {
            size_t k = first_kept(P, i, mask);
            if (k != std::string::npos) return k;
        }
    }
    return scan_scalar(P, i, end);
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

size_t scan_bytes(const Probe& P, size_t i, size_t end) {
#if defined(__x86_64__)
    const bool wide = P.dotted || P.kelvin;
    if (kHaveAvx2) return wide ? scan_avx2<true>(P, i, end) : scan_avx2<false>(P, i, end);
    return wide ? scan_sse2<true>(P, i, end) : scan_sse2<false>(P, i, end);
#else
    return scan_scalar(P, i, end);
#endif
}

// The message text as search sees it: a string content, or the text blocks joined by "\n".
bool message_text(const LineView& v, std::string& text) {
    text.clear();
    if (v.content == LineView::Content::String) {
        text.assign(v.content_text);
        return true;
    }
    if (v.content != LineView::Content::Array) return false;
    bool first = true;
    for (const auto& b : v.blocks) {
        if (b.type != std::string_view("text") || !b.text) continue;
        if (!first) text.push_back('\n');
        text.append(*b.text);
        first = false;
    }
    return true;
}

}  // namespace

std::string snippet(std::string_view t, size_t p, size_t query_len, bool cut_front) {
    size_t n = 0;
    size_t s = std::string_view::npos, e = std::string_view::npos;
    for (size_t i = 0; i < t.size(); ++i) {
        if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
        if (s == std::string_view::npos && i >= p) s = n;
        if (e == std::string_view::npos && i >= p + query_len) e = n;
        ++n;
    }
    if (s == std::string_view::npos) s = 0;
    if (e == std::string_view::npos) e = n;
    size_t first = s >= 30 ? s - 30 : 0;
    size_t last = e + 30;  // the first character left out
    std::string out;
    if (first > 0 || cut_front) out += "...";
    size_t b = utf::char_offset(t, first);
    if (last >= n) {
        out.append(t.substr(b));
    } else {
        out.append(t.substr(b, utf::char_offset(t, last) - b));
        out += "...";
    }
    return out;
}

MatchScanner::MatchScanner(std::string_view query) : query_{utf::to_lower(query), query.size()} {
    const std::string& q_ = query_.lowered;
    // The longest stretch of plain ASCII in the lower-cased query.
    size_t best_b = 0, best_n = 0;
    for (size_t i = 0; i < q_.size();) {
        if (!plain_ascii(static_cast<unsigned char>(q_[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < q_.size() && plain_ascii(static_cast<unsigned char>(q_[j]))) ++j;
        if (j - i > best_n) {
            best_b = i;
            best_n = j - i;
        }
        i = j;
    }
    needle_ = q_.substr(best_b, best_n);
    slash_ = needle_.find('/') != std::string::npos;
    // U+0130 and U+212A matter only for a needle holding the ASCII they lower-case to.
    auto stands_in = [&](char32_t c) {
        std::string ch;
        utf::append_utf8(ch, c);
        for (unsigned char b : utf::to_lower(ch))
            if (b < 0x80 && needle_.find(static_cast<char>(b)) != std::string::npos) return true;
        return false;
    };
    dotted_ = stands_in(kLowersToAscii[0]);
    kelvin_ = stands_in(kLowersToAscii[1]);
    if (!needle_.empty()) {
        pa_ = 0;
        pb_ = needle_.size() - 1;
    }
    pad_ = kJsonPadding + needle_.size() + 64;
    buf_ = buffer_pool().take(kReadAlign + 2 * kChunk + pad_);
}

MatchScanner::~MatchScanner() { buffer_pool().give(std::move(buf_)); }

void MatchScanner::reserve(size_t need, size_t keep) {
    if (buf_.size >= front_ + need) return;
    size_t n = std::max(front_ + need, buf_.size * 2);
    auto grown = read_buffer(n);
    // The data keeps its place in the page, and so reads keep landing on whole pages.
    if (keep > 0) std::memcpy(grown.get() + front_, data(), keep);
    buf_.data = std::move(grown);
    buf_.size = n;
}

bool MatchScanner::trigger_at(size_t p, size_t len) const {
    const auto* s = reinterpret_cast<const unsigned char*>(data());
    unsigned char z = s[p], z1 = p + 1 < len ? s[p + 1] : 0;
    if (z == '\\') {
        if (z1 == '/') return slash_;
        if (z1 != 'u' || p + 6 > len) return false;
        int cp = 0;
        for (size_t k = p + 2; k < p + 6; ++k) {
            int h = utf::hex_digit(s[k]);
            if (h < 0) return false;  // not an escape JSON accepts: the line is no JSON
            cp = cp * 16 + h;
        }
        for (char32_t c : kLowersToAscii)
            if (static_cast<char32_t>(cp) == c) return true;
        return cp >= 0x20 && cp <= 0x7E;
    }
    if (z == 0xC4 && z1 == 0xB0) return true;
    if (z == 0xE2 && z1 == 0x84) return p + 2 < len && s[p + 2] == 0xAA;
    if (needle_.empty() || p + needle_.size() > len) return false;
    for (size_t k = 0; k < needle_.size(); ++k)
        if (fold(s[p + k]) != static_cast<unsigned char>(needle_[k])) return false;
    return true;
}

size_t MatchScanner::find_trigger(size_t from, size_t limit, size_t len) const {
    Probe P{reinterpret_cast<const unsigned char*>(data()),
            pa_,
            pb_,
            byte_at(needle_, pa_),
            byte_at(needle_, pb_),
            fold_mask(byte_at(needle_, pa_)),
            fold_mask(byte_at(needle_, pb_)),
            !needle_.empty(),
            slash_,
            dotted_,
            kelvin_};
    while (from < limit) {
        size_t p = scan_bytes(P, from, limit);
        if (p >= limit) return limit;
        if (trigger_at(p, len)) return p;
        from = p + 1;
    }
    return limit;
}

void MatchScanner::take_line(size_t b, size_t e, bool had_nl, ScanOutcome& out) {
    if (had_nl && e > b && data()[e - 1] == '\r') --e;
    if (!reader_.read(std::string_view(data() + b, e - b), true, view_)) return;
    if (!view_.object || !view_.has_message) return;
    std::string text;
    if (!message_text(view_, text)) return;
    count(match_message(text, view_.role == std::string_view("user"), query_, out.matches.size() < kMaxMatches), out);
}

void MatchScanner::take_long_line(int fd, uint64_t b, uint64_t e, bool had_nl, bool marked, ScanOutcome& out) {
    longs_.push_back(LongLine{b, e, had_nl});
    if (!marked) return;
    FileLine line(fd, b, e, had_nl);
    auto match = long_line_match(line.fill(), line.from(), query_);
    if (line.failed()) stop_ = true;  // a read error ends the reading of the transcript
    else count(std::move(match), out);
}

void MatchScanner::count(std::optional<SearchMatch> match, ScanOutcome& out) {
    if (!match) return;
    if (out.matches.size() < kMaxMatches) out.matches.push_back(std::move(*match));
    if (++out.count >= kMaxCount) stop_ = true;
}

ScanOutcome MatchScanner::scan(const std::filesystem::path& transcript, const std::function<bool()>& give_up,
                               bool seen_regular) {
    ScanOutcome out;
    Fd fd(seen_regular ? open_seen_regular_fd(transcript) : open_regular_fd(transcript));
    if (fd.get() < 0) return out;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    stop_ = false;
    longs_.clear();
    const bool every_line = needle_.empty();
    const size_t look = needle_.size() + 6;  // bytes a trigger test reads past its start
    const uint64_t long_line = long_line_seams().long_line;
    const size_t chunk = long_line_seams().read_size(kChunk);
    front_ = 0;
    reserve(2 * chunk + pad_, 0);
    uint64_t base = 0;                // file offset of data()[0]
    size_t len = 0, ls = 0, pos = 0;  // data length, start of the current line, scan position
    bool marked = every_line, eof = false;
    // A line too long to hold is not gathered: from `long_at` on, only its end and whether it
    // holds a trigger are looked for, and a marked one is read again in pieces.
    bool in_long = false;
    uint64_t long_at = 0;
    uint64_t stop_at = 0;  // where reading ended: after the 100th matching line or at the end

    while (!stop_) {
        if (!eof) {
            if (give_up && give_up()) {
                out.given_up = true;
                return out;
            }
            size_t keep = in_long ? pos : ls;  // what lies before is done with
            if (keep > 0) {
                // The bytes kept go to the front, ending on a page, where the next read begins.
                const size_t kept = len - keep;
                const size_t front = (kept + kReadAlign - 1) / kReadAlign * kReadAlign - kept;
                if (front + kept + chunk + pad_ > buf_.size) {
                    const size_t n = std::max(front + kept + chunk + pad_, buf_.size * 2);
                    auto grown = read_buffer(n);
                    std::memcpy(grown.get() + front, data() + keep, kept);
                    buf_.data = std::move(grown);
                    buf_.size = n;
                } else {
                    std::memmove(buf_.data.get() + front, data() + keep, kept);
                }
                front_ = front;
                len -= keep;
                pos -= keep;
                ls = ls > keep ? ls - keep : 0;
                base += keep;
            }
            reserve(len + chunk + pad_, len);
            ssize_t n = read_at(fd.get(), data() + len, chunk, base + len);
            if (n <= 0) eof = true;  // a read error ends the reading of this transcript
            else len += static_cast<size_t>(n);
            std::memset(data() + len, 0, pad_);
        }
        for (;;) {
            if (in_long) {
                const void* nl = std::memchr(data() + pos, '\n', len - pos);
                size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - data()) : len;
                bool ends = nl != nullptr || eof;
                if (!marked) {
                    size_t limit = ends ? end : (len > look ? len - look : 0);
                    if (pos < limit && find_trigger(pos, limit, len) < limit) marked = true;
                    pos = std::max(pos, limit);
                }
                if (!ends) {
                    if (marked) pos = len;
                    break;
                }
                take_long_line(fd.get(), long_at, base + end, nl != nullptr, marked, out);
                in_long = false;
                if (nl == nullptr) {
                    stop_at = base + len;
                    stop_ = true;
                    break;
                }
                pos = ls = end + 1;
                marked = every_line;
                if (stop_) {
                    stop_at = base + ls;
                    break;
                }
                continue;
            }
            if (marked) {
                const void* nl = std::memchr(data() + pos, '\n', len - pos);
                if (nl == nullptr) {
                    if (eof) {
                        if (ls < len) take_line(ls, len, false, out);
                        stop_at = base + len;
                        stop_ = true;
                    } else if (len - ls >= long_line) {
                        in_long = true;
                        long_at = base + ls;
                    }
                    pos = len;
                    break;
                }
                size_t le = static_cast<size_t>(static_cast<const char*>(nl) - data());
                take_line(ls, le, true, out);
                pos = ls = le + 1;
                marked = every_line;
                if (stop_) {
                    stop_at = base + ls;
                    break;
                }
                continue;
            }
            size_t limit = eof ? len : (len > look ? len - look : 0);
            if (pos >= limit) {
                if (eof) {
                    stop_at = base + len;
                    stop_ = true;
                }
                break;
            }
            size_t p = find_trigger(pos, limit, len);
            if (p >= limit) {
                // Every line that ends before `limit` holds no trigger.
                const void* last = ::memrchr(data() + ls, '\n', limit - ls);
                if (last != nullptr) ls = static_cast<size_t>(static_cast<const char*>(last) - data()) + 1;
                pos = limit;
                if (!eof && limit - ls >= long_line) {
                    in_long = true;
                    long_at = base + ls;
                }
                continue;
            }
            const void* last = ::memrchr(data() + ls, '\n', p - ls);
            if (last != nullptr) ls = static_cast<size_t>(static_cast<const char*>(last) - data()) + 1;
            marked = true;
            pos = p;
        }
    }
    if (out.count > 0) out.last_message = last_assistant_text(fd.get(), stop_at);
    // A transcript with one enormous line should not keep its buffer for the next one.
    if (buf_.size > 8 * kPooledSize) buf_ = ScanBuffer{};
    return out;
}

// The last line before `end` whose message is the assistant's with a non-empty text; the forward
// scan would have ended with that text as the last message. The lines between the long ones the
// forward scan met are read backwards in blocks; a long line is read forwards in pieces.
std::optional<std::string> MatchScanner::last_assistant_text(int fd, uint64_t end) {
    uint64_t top = end;
    for (size_t k = longs_.size();; --k) {
        const LongLine* line = k > 0 ? &longs_[k - 1] : nullptr;
        uint64_t bottom = line != nullptr ? std::min(line->end + 1, top) : 0;
        if (auto text = last_assistant_text_in(fd, bottom, top)) return text;
        if (line == nullptr) return std::nullopt;
        FileLine bytes(fd, line->start, line->end, line->had_nl);
        auto text = long_line_assistant_text(bytes.fill());
        if (bytes.failed()) return std::nullopt;
        if (text) return text;
        top = line->start;
    }
}

// The same over the lines of [bottom, top): `bottom` begins a line, and `top` is a line end or the
// file's end (a "\n" just before it ends the last line).
std::optional<std::string> MatchScanner::last_assistant_text_in(int fd, uint64_t bottom, uint64_t top) {
    constexpr size_t kBlock = 64 * 1024;
    std::string tail;  // bytes from `pos` on not yet taken as lines
    uint64_t pos = top;
    size_t tail_len = 0;
    std::string text;
    auto try_line = [&](std::string_view line) -> bool {
        if (!may_name_assistant(line)) return false;
        if (!reader_.read(line, false, view_) || !view_.object || !view_.has_message) return false;
        if (view_.role != std::string_view("assistant") || !message_text(view_, text) || text.empty()) return false;
        return true;
    };
    bool at_top = true;
    while (pos > bottom) {
        // Blocks grow with the unfinished line, so a long line is copied a bounded number of times.
        size_t n = static_cast<size_t>(std::min<uint64_t>(std::max(kBlock, tail_len), pos - bottom));
        pos -= n;
        std::string grown(n + tail_len, '\0');
        if (!read_exact_at(fd, grown.data(), n, pos)) return std::nullopt;
        std::memcpy(grown.data() + n, tail.data(), tail_len);
        tail.swap(grown);
        tail_len = tail.size();
        // Take the complete lines at the end of `tail`, last first.
        size_t e = tail_len;
        if (at_top && e > 0 && tail[e - 1] == '\n') --e;  // the last line's own line end
        at_top = false;
        for (;;) {
            const void* nl = ::memrchr(tail.data(), '\n', e);
            if (nl == nullptr) break;
            size_t b = static_cast<size_t>(static_cast<const char*>(nl) - tail.data()) + 1;
            size_t le = e;
            if (le > b && tail[le - 1] == '\r') --le;
            if (try_line(std::string_view(tail.data() + b, le - b))) return truncate_with_ellipsis(text, 100);
            e = b - 1;
        }
        tail.resize(e);
        tail_len = e;
        if (pos == bottom) {
            size_t le = e;
            if (le > 0 && tail[le - 1] == '\r') --le;
            if (try_line(std::string_view(tail.data(), le))) return truncate_with_ellipsis(text, 100);
        }
    }
    return std::nullopt;
}

}  // namespace marnel::sessions::detail
