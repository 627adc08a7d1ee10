// One entry of the command table: a command's name, its arguments, its body and the name the
// remote server offers it under. Each module ends with a table of these; the dispatcher
// (app/dispatcher.hpp) gathers them, and the remote server derives its own table from them.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base/command_ctx.hpp"
#include "support/record_schema.hpp"

namespace marnel::commands {

using Body = Answer (*)(CommandCtx&);

// The kind of JSON value the remote road takes for an argument before the body's own reading;
// a value of another kind is an error for a required argument and passed over otherwise.
enum class Shape { Text, Map, U32, Bool, Any };

// How the contract file names an argument's value: "path", "text", "bool", "u16", "u32", "u64",
// "map", "channel" ("channel<T>" with its items' type), "any", or the type text of what the body
// takes (a record's name, "T[]").
using ArgKind = std::string (*)(rec::Schema&);

struct ArgDecl {
    std::string_view key;
    ArgDecode decode;
    bool required = true;
    Shape shape = Shape::Any;
    // The remote road's value (JSON text) when the argument is absent or of another kind; empty
    // for none.
    std::string_view remote_default = {};
    // Every helper below sets it; a declaration without one fails the contract's writing.
    ArgKind kind = nullptr;
};

struct CommandEntry {
    std::string_view name;
    Body body;
    // Read in this order before the body runs; the first failure is the call's answer.
    std::vector<ArgDecl> args = {};
    // The name a remote client calls it by; empty: the remote server does not offer it.
    std::string_view remote = {};

    // A command without arguments has its argument object released before the task starts.
    bool takes_args() const { return !args.empty(); }
};

// Reads every declared argument, then runs the body; an argument that fails is the answer.
inline Answer run_body(const CommandEntry& e, CommandCtx& c) {
    if (!c.decode(e.args)) return c.arg_error();
    return e.body(c);
}

// The declarations, each naming how its value is read and what the body takes from it.
namespace arg {

template <class T>
std::any required_value(CommandCtx& c, std::string_view key) {
    return c.arg<T>(key);
}
template <class T>
std::any optional_value(CommandCtx& c, std::string_view key) {
    return c.opt<T>(key);
}
inline std::any path_value(CommandCtx& c, std::string_view key) { return c.path(key); }
inline std::any opt_path_value(CommandCtx& c, std::string_view key) { return c.opt_path(key); }
inline std::any program_text_value(CommandCtx& c, std::string_view key) { return c.program_text(key); }
inline std::any opt_program_text_value(CommandCtx& c, std::string_view key) { return c.opt_program_text(key); }
inline std::any channel_value(CommandCtx& c, std::string_view key) { return c.channel(key); }

template <class T>
std::string kind_of(rec::Schema& s) {
    if constexpr (std::is_same_v<T, std::string>) return "text";
    else if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, rec::Count>) return "u64";
    else if constexpr (std::is_same_v<T, json::Value>) return "any";
    else if constexpr (std::is_same_v<T, rec::Object>) return "map";
    else return s.type<T>();
}
inline std::string path_kind(rec::Schema&) { return "path"; }
inline std::string channel_kind(rec::Schema&) { return "channel"; }
template <class T>
std::string channel_of_kind(rec::Schema& s) {
    return "channel<" + s.type<T>() + ">";
}

// A record or other value the body takes as T (c.value<T>).
template <class T>
ArgDecl required(std::string_view key, Shape shape = Shape::Any) {
    return {key, &required_value<T>, true, shape, {}, &kind_of<T>};
}
// Missing or null is none (c.maybe<T>).
template <class T>
ArgDecl optional(std::string_view key, Shape shape = Shape::Any) {
    return {key, &optional_value<T>, false, shape, {}, &kind_of<T>};
}
// An argument read by a decoder of its own, which takes it as T.
template <class T>
ArgDecl read_as(ArgDecl d) {
    d.kind = &kind_of<T>;
    return d;
}
template <class T>
ArgDecl record(std::string_view key) {
    return required<T>(key, Shape::Map);
}
inline ArgDecl text(std::string_view key) { return required<std::string>(key, Shape::Text); }
inline ArgDecl opt_text(std::string_view key) { return optional<std::string>(key, Shape::Text); }
// Texts without NUL bytes, since the system would cut a path at the first one.
inline ArgDecl path(std::string_view key) { return {key, &path_value, true, Shape::Text, {}, &path_kind}; }
inline ArgDecl opt_path(std::string_view key) { return {key, &opt_path_value, false, Shape::Text, {}, &path_kind}; }
// Texts a program is handed (an argument, a value of its environment), likewise without NUL bytes.
inline ArgDecl program_text(std::string_view key) {
    return {key, &program_text_value, true, Shape::Text, {}, &kind_of<std::string>};
}
inline ArgDecl opt_program_text(std::string_view key) {
    return {key, &opt_program_text_value, false, Shape::Text, {}, &kind_of<std::string>};
}
inline ArgDecl flag(std::string_view key) { return required<bool>(key, Shape::Bool); }
inline ArgDecl channel(std::string_view key) { return {key, &channel_value, true, Shape::Any, {}, &channel_kind}; }
// A channel whose items are T as the body sends them.
template <class T>
ArgDecl channel_of(std::string_view key) {
    return {key, &channel_value, true, Shape::Any, {}, &channel_of_kind<T>};
}
// What the remote road hands the body when the client's value is absent or of another kind.
inline ArgDecl remote_default(ArgDecl d, std::string_view json_text) {
    d.remote_default = json_text;
    return d;
}

}  // namespace arg

}  // namespace marnel::commands
