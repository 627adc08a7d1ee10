// The arguments of a platform service, declared in its entry beside its body (page_router.cpp),
// and the one reader that decodes a call's arguments from those declarations before the body
// runs, so a body takes decoded values and never words a failure of its own.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/base/call.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::app {

enum class ArgKind {
    Text,     // a string
    Flag,     // a boolean; false when absent
    Number,   // an unsigned integer from 0 to `max`
    Texts,    // a list of strings; empty when absent
    Bytes,    // a text (its UTF-8) or a list of numbers from 0 to 255
    Vars,     // an object of texts naming environment variables; empty when absent
    Records,  // a list of objects, each read by `fields`; empty when absent
    Channel,  // a channel handle naming a channel the page holds open
};

// One argument: its key, how it is read, and what its absence (missing or null) means: a
// required one fails as "missing", an optional one takes its fallback or is none.
struct ServiceArg {
    std::string_view key;
    ArgKind kind;
    bool required = true;
    uint64_t max = 0;                               // Number
    uint64_t number_fallback = 0;                   // Number, when optional
    std::optional<std::string_view> text_fallback;  // Text, when optional; none without one
    bool plain = false;                             // Text, Texts: a NUL byte is refused
    std::vector<std::string_view> choices;          // Text: the only texts taken, when any
    bool nonempty = false;                          // Text: an empty text is refused
    std::string_view refusal;                       // Text: why a text outside those is refused
    std::vector<ServiceArg> fields;                 // Records: each element's arguments

    // Absence is not a failure; a text or number then takes the fallback.
    ServiceArg optional() const {
        ServiceArg a = *this;
        a.required = false;
        return a;
    }
    ServiceArg optional(uint64_t fallback) const {
        ServiceArg a = optional();
        a.number_fallback = fallback;
        return a;
    }
    ServiceArg optional(std::string_view fallback) const {
        ServiceArg a = optional();
        a.text_fallback = fallback;
        return a;
    }
    // A text handed to the system, which would cut it at a NUL byte.
    ServiceArg plain_text() const {
        ServiceArg a = *this;
        a.plain = true;
        return a;
    }
    ServiceArg one_of(std::initializer_list<std::string_view> texts, std::string_view why) const {
        ServiceArg a = *this;
        a.choices = texts;
        a.refusal = why;
        return a;
    }
    ServiceArg not_empty(std::string_view why) const {
        ServiceArg a = *this;
        a.nonempty = true;
        a.refusal = why;
        return a;
    }
};

namespace arg {
inline ServiceArg text(std::string_view key) { return {key, ArgKind::Text}; }
inline ServiceArg flag(std::string_view key) { return ServiceArg{key, ArgKind::Flag}.optional(); }
inline ServiceArg number(std::string_view key, uint64_t max) { return {key, ArgKind::Number, true, max}; }
inline ServiceArg texts(std::string_view key) { return {key, ArgKind::Texts}; }
inline ServiceArg bytes(std::string_view key) { return {key, ArgKind::Bytes}; }
inline ServiceArg vars(std::string_view key) { return {key, ArgKind::Vars}; }
inline ServiceArg records(std::string_view key, std::vector<ServiceArg> fields) {
    ServiceArg a{key, ArgKind::Records};
    a.fields = std::move(fields);
    return a;
}
// Missing or null fails as not being a handle, not as missing.
inline ServiceArg channel(std::string_view key) { return {key, ArgKind::Channel}; }
}  // namespace arg

// A call's decoded arguments, taken by key as their declarations name them.
class ServiceArgs {
public:
    // Text (required, or with a fallback) and Bytes.
    const std::string& text(std::string_view key) const { return get<std::string>(key); }
    // Text without a fallback: none when absent.
    std::optional<std::string> opt_text(std::string_view key) const;
    bool flag(std::string_view key) const { return get<bool>(key); }
    uint64_t number(std::string_view key) const { return get<uint64_t>(key); }
    const std::vector<std::string>& texts(std::string_view key) const { return get<std::vector<std::string>>(key); }
    const std::map<std::string, std::string>& vars(std::string_view key) const {
        return get<std::map<std::string, std::string>>(key);
    }
    const std::vector<ServiceArgs>& records(std::string_view key) const { return get<std::vector<ServiceArgs>>(key); }
    const std::shared_ptr<commands::Channel>& channel(std::string_view key) const {
        return get<std::shared_ptr<commands::Channel>>(key);
    }

    using Slot =
        std::variant<std::monostate, std::string, bool, uint64_t, std::vector<std::string>,
                     std::map<std::string, std::string>, std::vector<ServiceArgs>, std::shared_ptr<commands::Channel>>;
    void put(std::string_view key, Slot v) { slots_.emplace_back(key, std::move(v)); }

private:
    const Slot& slot(std::string_view key) const;
    template <class T>
    const T& get(std::string_view key) const {
        return std::get<T>(slot(key));
    }
    std::vector<std::pair<std::string_view, Slot>> slots_;
};

// Reads the declared arguments of `service` from a call's argument object, in order; the first
// that fails is the error: "invalid args `<key>` for <service>: <why>".
Result<ServiceArgs> decode_service_args(std::span<const ServiceArg> decls, const json::Value& args,
                                        std::string_view service, commands::PageLink& page);

}  // namespace marnel::app
