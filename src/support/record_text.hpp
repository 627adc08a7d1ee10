// Compact JSON text written straight from a record, for answers too large for a tree of every
// value: the same bytes as json::compact(rec::to_ordered(v)), measured first so the text is
// allocated once at its final size.
#pragma once
#include <array>
#include <charconv>
#include <cstring>
#include <cstdint>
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

// The first pass: counts the bytes.
struct Measure {
    size_t n = 0;
    bool all_utf8 = true;
    void put(char) { ++n; }
    void put(std::string_view s) { n += s.size(); }
    void string(std::string_view s);
};

// The second pass: appends them to a text whose room the first pass measured and reserved (and
// that is not filled first: each byte of an answer of hundreds of megabytes is written once). The
// strings are checked again only when the first pass met one that is not UTF-8.
struct Write {
    std::string& out;
    size_t limit;
    bool check_utf8;
    void put(char c) {
        room(1);
        out.push_back(c);
    }
    void put(std::string_view s) {
        room(s.size());
        out.append(s);
    }
    void string(std::string_view s);
    void room(size_t n) {
        if (n > limit - out.size()) overrun();
    }
    [[noreturn]] static void overrun();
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
    static void put(Out& o, const std::string& v) { o.string(v); }
};

template <>
struct Compact<bool> {
    template <class Out>
    static void put(Out& o, bool v) { o.put(v ? std::string_view("true") : std::string_view("false")); }
};

template <class T>
struct Compact<T, std::enable_if_t<std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> ||
                                   std::is_same_v<T, uint64_t>>> {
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

template <class T>
std::string compact_text(const T& v) {
    text::Measure m;
    text::Compact<T>::put(m, v);
    std::string out;
    out.reserve(m.n);
    text::Write w{out, m.n, !m.all_utf8};
    text::Compact<T>::put(w, v);
    if (out.size() != m.n) text::Write::overrun();
    return out;
}

}  // namespace marnel::rec
