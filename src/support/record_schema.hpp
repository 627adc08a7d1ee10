// The shape of a value as a reader of its JSON sees it, derived from the C++ type: a type text
// ("string", "number", "boolean", "any", "map<T>", "T[]", "T | null" or a record's name) and,
// for each record reached, its fields with their types and whether the key may be left out.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "support/record.hpp"

namespace marnel::rec {

class Schema;

// How a type is named. A type with a codec of its own describes itself with a specialization
// beside that codec; a type reached without one does not compile.
template <class T, class = void>
struct TypeName;

class Schema {
public:
    template <class T>
    std::string type() {
        return TypeName<T>::of(*this);
    }

    // Every record reached, by name, each as {"fields": {key: type}}; a key that may be left
    // out ends in "?", and a record that keeps keys it does not know has "otherKeys": true.
    json::Ordered records() const {
        json::Ordered o = json::Ordered::object();
        for (const auto& [name, r] : records_) o[name] = r.text;
        return o;
    }
    // Two different types under one record name.
    const std::vector<std::string>& clashes() const { return clashes_; }

    template <IsRecord R>
    std::string record() {
        std::string name(R::record_name);
        auto [it, fresh] = records_.try_emplace(name, Entry{std::type_index(typeid(R)), {}});
        if (!fresh) {
            if (it->second.type != std::type_index(typeid(R))) clashes_.push_back(name);
            return name;
        }
        json::Ordered fields = json::Ordered::object();
        std::apply(
            [&](const auto&... f) {
                ((fields[std::string(f.key) + (f.missing == Missing::Error ? "" : "?")] =
                      type<std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>>()),
                 ...);
            },
            R::fields());
        json::Ordered text = json::Ordered::object();
        text["fields"] = std::move(fields);
        if constexpr (detail::KeepsUnknown<R>) text["otherKeys"] = true;
        records_.at(name).text = std::move(text);
        return name;
    }

private:
    struct Entry {
        std::type_index type;
        json::Ordered text;
    };
    std::map<std::string, Entry> records_;
    std::vector<std::string> clashes_;
};

template <>
struct TypeName<std::string> {
    static std::string of(Schema&) { return "string"; }
};
template <>
struct TypeName<bool> {
    static std::string of(Schema&) { return "boolean"; }
};
template <class T>
requires std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t> ||
    std::is_same_v<T, double> || std::is_same_v<T, Count>
struct TypeName<T> {
    static std::string of(Schema&) { return "number"; }
};
template <>
struct TypeName<json::Value> {
    static std::string of(Schema&) { return "any"; }
};
template <>
struct TypeName<Object> {
    static std::string of(Schema&) { return "map<any>"; }
};
template <class T>
struct TypeName<std::optional<T>> {
    static std::string of(Schema& s) { return s.type<T>() + " | null"; }
};
template <class T>
struct TypeName<std::vector<T>> {
    static std::string of(Schema& s) {
        std::string e = s.type<T>();
        return (e.find(' ') == std::string::npos ? e : "(" + e + ")") + "[]";
    }
};
template <class T>
struct TypeName<std::map<std::string, T>> {
    static std::string of(Schema& s) { return "map<" + s.type<T>() + ">"; }
};
template <IsRecord R>
struct TypeName<R> {
    static std::string of(Schema& s) { return s.record<R>(); }
};

// The type text of T, for tables of function pointers.
template <class T>
std::string type_text(Schema& s) {
    return s.type<T>();
}

}  // namespace marnel::rec
