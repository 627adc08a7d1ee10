// Compact JSON text written straight from a record, for answers too large for a tree of every
// value: the same bytes as json::compact(rec::to_ordered(v)), measured first so the text is
// allocated once at its final size.
#pragma once
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/record.hpp"

namespace marnel::rec {

namespace text {

// A string that is not UTF-8, written as the tree's writer writes it (its own replacement).
std::string quoted_by_tree(std::string_view s);

// A piece of a string's UTF-8 text as it stands between the quotes of a JSON string, escaped
// as every writer here escapes: its size, and the piece appended. A text too large to copy
// whole can so be quoted piece by piece into room taken once.
size_t escaped_size(std::string_view s);
void append_escaped(std::string& out, std::string_view s);

// The first pass: counts the bytes.
struct Measure {
    size_t n = 0;
    bool all_utf8 = true;
    void put(char) { ++n; }
    void put(std::string_view s) { n += s.size(); }
    void string(std::string_view s);
};

// Where a Write empties its buffer: the end of a string, whose room takes its pages a stretch
// ahead of the text (faulted in at once instead of one by one as the copies reach them).
class Spill {
public:
    explicit Spill(std::string& out) : out_(out) {}
    void append(const char* p, size_t n);

private:
    std::string& out_;
    const char* room_ = nullptr;  // the room whose pages are in up to ready_
    size_t ready_ = 0;
};

// The second pass: writes them into the room the first pass measured, or, with `spill`, into
// a small buffer [begin, end) that is emptied into the spill whenever it runs short. The strings
// are checked again only when the first pass met one that is not UTF-8.
struct Write {
    char* at;
    char* end;
    bool check_utf8;
    Spill* spill = nullptr;
    char* begin = nullptr;

    void put(char c) {
        room(1);
        *at++ = c;
    }
    void put(std::string_view s) {
        if (s.size() > static_cast<size_t>(end - at) && !make_room(s.size())) {
            spill->append(s.data(), s.size());  // larger than the whole buffer: straight on
            return;
        }
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
    void string(std::string_view s);
    void room(size_t n) {
        if (n > static_cast<size_t>(end - at) && !make_room(n)) overrun();
    }
    // Empties the buffer into the spill; whether n bytes fit now. Without a spill, a fault.
    bool make_room(size_t n);
    void flush();
    [[noreturn]] static void overrun();
};

// A Write that appends to `out` through a buffer of its own. What is still in the buffer
// reaches `out` only through finish(), which may fail as any append does; dropping an Appender
// unfinished (an append failed, the text is given up) lets go of the buffer and does nothing
// more, so a failure never meets a second one while it unwinds.
class Appender {
public:
    explicit Appender(std::string& out, bool check_utf8 = false)
        : spill_(out), w_{buf_, buf_ + sizeof buf_, check_utf8, &spill_, buf_} {}
    ~Appender() = default;
    void finish() { w_.flush(); }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;
    Write& write() { return w_; }

private:
    char buf_[16384];
    Spill spill_;
    Write w_;
};

// Any value without a direct form goes through its tree.
template <class T, class = void>
struct Compact {
    template <class Out>
    static void put(Out& o, const T& v) {
        o.put(std::string_view(json::compact(Codec<T>::write(v))));
    }
};

template <>
struct Compact<std::string> {
    template <class Out>
    static void put(Out& o, const std::string& v) {
        o.string(v);
    }
};

template <>
struct Compact<bool> {
    template <class Out>
    static void put(Out& o, bool v) {
        o.put(v ? std::string_view("true") : std::string_view("false"));
    }
};

template <class T>
struct Compact<
    T, std::enable_if_t<std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>>> {
    template <class Out>
    static void put(Out& o, T v) {
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, v);
        o.put(std::string_view(b, static_cast<size_t>(r.ptr - b)));
    }
};

template <class T>
struct Compact<std::optional<T>> {
    template <class Out>
    static void put(Out& o, const std::optional<T>& v) {
        if (v) Compact<T>::put(o, *v);
        else o.put(std::string_view("null"));
    }
};

template <class T>
struct Compact<std::vector<T>> {
    template <class Out>
    static void put(Out& o, const std::vector<T>& v) {
        o.put('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) o.put(',');
            first = false;
            Compact<T>::put(o, e);
        }
        o.put(']');
    }
};

// A record whose keys are all its own, in field order. Each key is quoted once, with the comma
// before it and the colon after it.
template <class R>
struct Compact<R, std::enable_if_t<IsRecord<R> && !detail::KeepsUnknown<R>>> {
    template <class Out>
    static void put(Out& o, const R& r) {
        static const auto fields = R::fields();
        static const auto keys = std::apply(
            [](const auto&... f) {
                size_t i = 0;
                return std::array<std::string, sizeof...(f)>{key_text(f.key, i++)...};
            },
            fields);
        o.put('{');
        size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     o.put(std::string_view(keys[i++]));
                     Compact<std::remove_cvref_t<decltype(r.*(f.member))>>::put(o, r.*(f.member));
                 }()),
                 ...);
            },
            fields);
        o.put('}');
    }

private:
    static std::string key_text(std::string_view key, size_t i) {
        std::string t = i == 0 ? "" : ",";
        t += quoted_by_tree(key);
        t += ':';
        return t;
    }
};

}  // namespace text

// The text is appended to a string that takes its room once, at the measured size: a string
// sized first would be filled with zeros before it is written.
template <class T>
std::string compact_text(const T& v) {
    text::Measure m;
    text::Compact<T>::put(m, v);
    std::string out;
    out.reserve(m.n);
    {
        text::Appender a(out, !m.all_utf8);
        text::Compact<T>::put(a.write(), v);
        a.finish();
    }
    if (out.size() != m.n) text::Write::overrun();
    return out;
}

}  // namespace marnel::rec
