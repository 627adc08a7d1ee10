// Record readers and writers. A record lists its fields once (key, member, how a missing key is
// settled); the same table reads JSON text in document order (duplicate keys refused, messages
// with line and column), reads value trees in sorted key order, reads the array form, and writes
// the record with its keys in field order.
//
//   struct SavedTab {
//       std::string id, title, projectPath;
//       static constexpr std::string_view record_name = "SavedTab";
//       static constexpr size_t array_len = 3;           // 0: no array form
//       static auto fields() { return std::make_tuple(rec::req("id", &SavedTab::id), ...); }
//   };
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/json.hpp"

namespace marnel::rec {

using json::Node;
using json::Source;

// How a field is settled when its key is missing (object form) or its position is missing
// (array form).
enum class Missing {
    Error,    // object: "missing field `k`"; array: invalid length
    Absent,   // std::optional member; object: absent; array: invalid length
    Default,  // object and array: the field's default
};

template <class R, class M, class D = std::nullptr_t>
struct Field {
    std::string_view key;
    M R::*member;
    Missing missing;
    D make_default;  // callable returning M, for Missing::Default
};

template <class R, class M>
constexpr Field<R, M> req(std::string_view key, M R::*m) {
    return {key, m, Missing::Error, nullptr};
}
template <class R, class M>
constexpr Field<R, M> opt(std::string_view key, M R::*m) {
    return {key, m, Missing::Absent, nullptr};
}
template <class R, class M, class D>
constexpr Field<R, M, D> def(std::string_view key, M R::*m, D d) {
    return {key, m, Missing::Default, d};
}

// A JSON object argument or field (a map from text to any value).
struct Object {
    json::Value value = json::Value::object();
};

template <class T, class = void>
struct Codec;

template <class T>
concept IsRecord = requires {
    T::record_name;
    T::fields();
};

inline Error type_error(const Node& n, std::string_view expected, const Source& src) {
    return err("invalid type: " + json::describe(n) + ", expected " + std::string(expected) + src.at(n.end));
}

template <>
struct Codec<std::string> {
    static Result<std::string> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::String) return type_error(n, "a string", src);
        return n.s;
    }
    static json::Ordered write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
    static Result<bool> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::Bool) return type_error(n, "a boolean", src);
        return n.b;
    }
    static json::Ordered write(bool v) { return v; }
};

template <class T>
struct UnsignedName;
template <>
struct UnsignedName<uint16_t> {
    static constexpr std::string_view name = "u16";
};
template <>
struct UnsignedName<uint32_t> {
    static constexpr std::string_view name = "u32";
};
template <>
struct UnsignedName<uint64_t> {
    static constexpr std::string_view name = "u64";
};

template <class T>
struct Codec<
    T, std::enable_if_t<std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>>> {
    static Result<T> read(const Node& n, const Source& src) {
        constexpr std::string_view name = UnsignedName<T>::name;
        if (n.kind == Node::Kind::UInt) {
            if (n.u > std::numeric_limits<T>::max())
                return err("invalid value: " + json::describe(n) + ", expected " + std::string(name) + src.at(n.end));
            return static_cast<T>(n.u);
        }
        if (n.kind == Node::Kind::Int)
            return err("invalid value: " + json::describe(n) + ", expected " + std::string(name) + src.at(n.end));
        return type_error(n, name, src);
    }
    static json::Ordered write(T v) { return v; }
};

// A floating-point number; whole JSON numbers read as well. Written in the shortest form that
// reads back the same, "5.0" for a whole number, null when not finite.
template <>
struct Codec<double> {
    static Result<double> read(const Node& n, const Source& src) {
        if (n.kind == Node::Kind::Float) return n.f;
        if (n.kind == Node::Kind::UInt) return static_cast<double>(n.u);
        if (n.kind == Node::Kind::Int) return static_cast<double>(n.i);
        return type_error(n, "f64", src);
    }
    static json::Ordered write(double v) { return v; }
};

// An "optional count" argument: a non-negative whole number.
struct Count {
    uint64_t n = 0;
};
template <>
struct Codec<Count> {
    static Result<Count> read(const Node& n, const Source& src) {
        if (n.kind == Node::Kind::UInt) return Count{n.u};
        if (n.kind == Node::Kind::Int)
            return err("invalid value: " + json::describe(n) + ", expected usize" + src.at(n.end));
        return type_error(n, "usize", src);
    }
    static json::Ordered write(Count v) { return v.n; }
};

template <>
struct Codec<json::Value> {
    static Result<json::Value> read(const Node& n, const Source&) { return json::to_value(n); }
    static json::Ordered write(const json::Value& v) {
        return json::Ordered::parse(v.dump(-1, ' ', false, json::Value::error_handler_t::replace));
    }
};

template <>
struct Codec<Object> {
    static Result<Object> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::Object) return type_error(n, "a map", src);
        return Object{json::to_value(n)};
    }
    static json::Ordered write(const Object& v) { return Codec<json::Value>::write(v.value); }
};

template <class T>
struct Codec<std::optional<T>> {
    static Result<std::optional<T>> read(const Node& n, const Source& src) {
        if (n.kind == Node::Kind::Null) return std::optional<T>{};
        auto r = Codec<T>::read(n, src);
        if (!r) return std::move(r).take_error();
        return std::optional<T>{std::move(r).value()};
    }
    static json::Ordered write(const std::optional<T>& v) {
        if (!v) return nullptr;
        return Codec<T>::write(*v);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static Result<std::vector<T>> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::Array) return type_error(n, "a sequence", src);
        std::vector<T> out;
        out.reserve(n.items.size());
        for (const auto& e : n.items) {
            auto r = Codec<T>::read(e, src);
            if (!r) return std::move(r).take_error();
            out.push_back(std::move(r).value());
        }
        return out;
    }
    static json::Ordered write(const std::vector<T>& v) {
        json::Ordered a = json::Ordered::array();
        for (const auto& e : v) a.push_back(Codec<T>::write(e));
        return a;
    }
};

// An object of T by key. A key given twice keeps its last value, as a JSON object in the page
// does; the keys are written in byte order.
template <class T>
struct Codec<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::Object) return type_error(n, "a map", src);
        std::map<std::string, T> out;
        for (const auto& m : n.members) {
            auto r = Codec<T>::read(m.value, src);
            if (!r) return std::move(r).take_error();
            out.insert_or_assign(m.key, std::move(r).value());
        }
        return out;
    }
    static json::Ordered write(const std::map<std::string, T>& v) {
        json::Ordered o = json::Ordered::object();
        for (const auto& [k, e] : v) o[k] = Codec<T>::write(e);
        return o;
    }
};

namespace detail {

template <class R>
std::string struct_name() {
    return "struct " + std::string(R::record_name);
}

template <class R, class F>
Status read_field(R& r, const F& f, const Node& n, const Source& src) {
    using M = std::remove_reference_t<decltype(r.*(f.member))>;
    auto v = Codec<M>::read(n, src);
    if (!v) return std::move(v).take_error();
    r.*(f.member) = std::move(v).value();
    return ok_status();
}

template <class R, class F>
Status settle_missing(R& r, const F& f, bool array_form, size_t pos, size_t src_end, const Source& src) {
    if (f.missing == Missing::Default) {
        if constexpr (!std::is_same_v<std::remove_cv_t<decltype(f.make_default)>, std::nullptr_t>)
            r.*(f.member) = f.make_default();
        return ok_status();
    }
    if (array_form)
        return err("invalid length " + std::to_string(pos) + ", expected " + struct_name<R>() + " with " +
                   std::to_string(R::array_len) + " elements" + src.at(src_end));
    if (f.missing == Missing::Absent) {
        r.*(f.member) = {};
        return ok_status();
    }
    return err("missing field `" + std::string(f.key) + "`" + src.at(src_end));
}

template <class T>
concept KeepsUnknown = requires(T t) {
    t.unknown_keys;
};

}  // namespace detail

template <IsRecord R>
struct Codec<R> {
    static Result<R> read(const Node& n, const Source& src) {
        if (n.kind == Node::Kind::Object) return read_object(n, src);
        if (n.kind == Node::Kind::Array && R::array_len > 0) return read_array(n, src);
        return type_error(n, detail::struct_name<R>(), src);
    }

    static json::Ordered write(const R& r) {
        json::Ordered o = json::Ordered::object();
        std::apply(
            [&](const auto&... f) {
                ((o[std::string(f.key)] = Codec<std::remove_cvref_t<decltype(r.*(f.member))>>::write(r.*(f.member))),
                 ...);
            },
            R::fields());
        if constexpr (detail::KeepsUnknown<R>) {
            for (auto it = r.unknown_keys.begin(); it != r.unknown_keys.end(); ++it)
                o[it.key()] = Codec<json::Value>::write(it.value());
        }
        return o;
    }

private:
    static constexpr size_t field_count() { return std::tuple_size_v<decltype(R::fields())>; }

    static Result<R> read_object(const Node& n, const Source& src) {
        R r{};
        static const auto fields = R::fields();
        bool seen[field_count() + 1] = {};
        for (const auto& m : n.members) {
            bool known = false;
            Status st = ok_status();
            size_t idx = 0;
            std::apply(
                [&](const auto&... f) {
                    (([&] {
                         if (known) {
                             ++idx;
                             return;
                         }
                         if (f.key == m.key) {
                             known = true;
                             if (seen[idx]) {
                                 st = err("duplicate field `" + m.key + "`" + src.at(m.key_end));
                             } else {
                                 seen[idx] = true;
                                 st = detail::read_field(r, f, m.value, src);
                             }
                         }
                         ++idx;
                     }()),
                     ...);
                },
                fields);
            if (!st) return std::move(st).take_error();
            if (!known) {
                if constexpr (detail::KeepsUnknown<R>) {
                    if (!r.unknown_keys.is_object()) r.unknown_keys = json::Value::object();
                    r.unknown_keys[m.key] = json::to_value(m.value);
                }
            }
        }
        Status st = ok_status();
        size_t idx = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     if (st && !seen[idx]) st = detail::settle_missing(r, f, false, idx, n.end, src);
                     ++idx;
                 }()),
                 ...);
            },
            fields);
        if (!st) return std::move(st).take_error();
        return r;
    }

    static Result<R> read_array(const Node& n, const Source& src) {
        R r{};
        static const auto fields = R::fields();
        Status st = ok_status();
        size_t idx = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     if (!st) return;
                     if (idx < n.items.size()) st = detail::read_field(r, f, n.items[idx], src);
                     else st = detail::settle_missing(r, f, true, idx, n.end, src);
                     ++idx;
                 }()),
                 ...);
            },
            fields);
        if (!st) return std::move(st).take_error();
        if (n.items.size() > field_count()) {
            if (src.has_text) return err("trailing characters" + src.at(n.items[field_count()].start + 1));
            return err("invalid length " + std::to_string(n.items.size()) + ", expected fewer elements in array");
        }
        return r;
    }
};

// Reading from JSON text (a file): strict, document order, messages with positions.
template <class T>
Result<T> from_text(std::string_view text) {
    auto n = json::parse_node(text);
    if (!n) return std::move(n).take_error();
    return Codec<T>::read(*n, Source{text, true});
}

// The same for a file of the agent's own, read as the agent's runtime reads it
// (json::parse_agent_node).
template <class T>
Result<T> from_agent_text(std::string_view text) {
    auto n = json::parse_agent_node(text);
    if (!n) return std::move(n).take_error();
    return Codec<T>::read(*n, Source{text, true});
}

// The same for a record of a large file of the agent's (~/.claude.json, with every project's
// history beside the few members a reader wants): only the record's own keys are built
// (json::parse_agent_members), the rest of the text is checked and let go. A record that keeps
// the keys it does not know needs them built, and is read with from_agent_text.
template <class T>
Result<T> from_agent_members(std::string_view text) {
    static_assert(!detail::KeepsUnknown<T>);
    const auto keys =
        std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, T::fields());
    auto n = json::parse_agent_members(text, keys);
    if (!n) return std::move(n).take_error();
    return Codec<T>::read(*n, Source{text, true});
}

// Reading from a value tree (call arguments): sorted key order, no positions.
template <class T>
Result<T> from_value(const json::Value& v) {
    return Codec<T>::read(json::to_node(v), Source{});
}

template <class T>
json::Ordered to_ordered(const T& v) {
    return Codec<T>::write(v);
}

}  // namespace marnel::rec
