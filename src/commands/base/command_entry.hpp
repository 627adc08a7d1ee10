// One entry of the command table: a command's name, its arguments, its body and the name the
// remote server offers it under. Each module ends with a table of these; the dispatcher
// (app/dispatcher.hpp) gathers them, and the remote server derives its own table from them.
//
// An entry is made by binding a function to its arguments: the function's parameters are the
// values the declarations read, in their order, and what it returns is the answer, so the keys
// are written once and the answer's type, which the contract names, is the function's own:
//
//     commands::bind<&get_git_status>("get_git_status", arg::path("projectPath")).remote()
//
// A function that needs the call itself (the application, a reply given later) takes the
// CommandCtx first.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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

// A declaration whose value the body takes as T.
template <class T>
struct Arg {
    ArgDecl decl;
};

using AnswerType = std::string (*)(rec::Schema&);

struct CommandEntry {
    std::string_view name;
    Body body;
    // Read in this order before the body runs; the first failure is the call's answer.
    std::vector<ArgDecl> args = {};
    // The name a remote client calls it by; empty: the remote server does not offer it.
    std::string_view remote_name = {};
    // The type of what the body answers, as the contract names it; bind sets it.
    AnswerType answer = nullptr;

    // A command without arguments has its argument object released before the task starts.
    bool takes_args() const { return !args.empty(); }

    // Offered to remote clients under its own name, or under `as`.
    CommandEntry remote(std::string_view as = {}) && {
        remote_name = as.empty() ? name : as;
        return std::move(*this);
    }
};

// Reads every declared argument, then runs the body; an argument that fails is the answer.
inline Answer run_body(const CommandEntry& e, CommandCtx& c) {
    if (!c.decode(e.args)) return c.arg_error();
    return e.body(c);
}

// What a body answers when it answers nothing: JSON null.
struct Nothing {};

// A JSON tree a body built itself, answered as a T would be written.
template <class T>
struct Built {
    json::Ordered value;
};

// An answer written straight from the record, for one too large for a tree of every value (the
// session listing of a huge first prompt): its compact JSON, the same bytes.
template <class T>
struct Written {
    Result<T> result;
};

// An answer whose compact JSON text the body has already (the change set of a huge diff), which
// goes through the body's own reply as it is.
template <class T>
struct TextOf {
    Result<std::string> text;
};

// The body took the reply and answers it later, from another thread, with a T.
template <class T>
struct Later {};

namespace detail {

template <class R>
struct Answering {  // a value with a codec of its own
    static Answer give(CommandCtx&, R&& r) { return rec::to_ordered(r); }
    using Type = R;
};
template <>
struct Answering<Status> {
    static Answer give(CommandCtx&, Status&& s) { return answer(std::move(s)); }
    using Type = Nothing;
};
template <class T>
struct Answering<Result<T>> {
    static Answer give(CommandCtx&, Result<T>&& r) { return answer(std::move(r)); }
    using Type = T;
};
template <class T>
struct Answering<Written<T>> {
    static Answer give(CommandCtx& c, Written<T>&& w) { return answer_written(c, std::move(w.result)); }
    using Type = T;
};
template <class T>
struct Answering<TextOf<T>> {
    static Answer give(CommandCtx& c, TextOf<T>&& t) { return answer_text(c, std::move(t.text)); }
    using Type = T;
};
template <class T>
struct Answering<Later<T>> {
    static Answer give(CommandCtx&, Later<T>&&) { return json::Ordered(nullptr); }
    using Type = T;
};
// A body that may fail before it takes the reply.
template <class T>
struct Answering<Result<Later<T>>> {
    static Answer give(CommandCtx&, Result<Later<T>>&& r) {
        if (!r) return std::move(r).take_error();
        return json::Ordered(nullptr);
    }
    using Type = T;
};

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
    using Return = R;
    using Params = std::tuple<P...>;
};

template <class Params>
struct TakesCall : std::false_type {};
template <class... P>
struct TakesCall<std::tuple<CommandCtx&, P...>> : std::true_type {};

template <class Params>
struct ValueParams {
    using Type = Params;
};
template <class... P>
struct ValueParams<std::tuple<CommandCtx&, P...>> {
    using Type = std::tuple<P...>;
};

template <class Params, class... T>
constexpr bool params_are() {
    if constexpr (std::tuple_size_v<Params> != sizeof...(T)) {
        return false;
    } else {
        return []<size_t... I>(std::index_sequence<I...>) {
            return (std::is_same_v<std::remove_cvref_t<std::tuple_element_t<I, Params>>, T> && ...);
        }
        (std::index_sequence_for<T...>{});
    }
}

template <auto F, class... T>
Answer bound_body(CommandCtx& c) {
    using S = Signature<decltype(F)>;
    return [&]<size_t... I>(std::index_sequence<I...>) {
        if constexpr (TakesCall<typename S::Params>::value)
            return Answering<typename S::Return>::give(c, F(c, c.take<T>(I)...));
        else return Answering<typename S::Return>::give(c, F(c.take<T>(I)...));
    }
    (std::index_sequence_for<T...>{});
}

template <class T>
std::string answer_type(rec::Schema& s) {
    return s.type<T>();
}

}  // namespace detail

// The entry of `name` running F on the values its declarations read, in their order. F's
// parameters (after a CommandCtx& it may take first) must be exactly the declarations' types.
template <auto F, class... T>
CommandEntry bind(std::string_view name, Arg<T>... args) {
    using S = detail::Signature<decltype(F)>;
    static_assert(detail::params_are<typename detail::ValueParams<typename S::Params>::Type, T...>(),
                  "the function's parameters are not the values its arguments are read as");
    return CommandEntry{name,
                        &detail::bound_body<F, T...>,
                        {args.decl...},
                        {},
                        &detail::answer_type<typename detail::Answering<typename S::Return>::Type>};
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
template <class T>
std::any sink_value(CommandCtx& c, std::string_view key) {
    return Sink<T>{c.channel(key)};
}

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
template <class T>
std::string channel_of_kind(rec::Schema& s) {
    return "channel<" + s.type<T>() + ">";
}

// A record or other value the body takes as T.
template <class T>
Arg<T> required(std::string_view key, Shape shape = Shape::Any) {
    return {{key, &required_value<T>, true, shape, {}, &kind_of<T>}};
}
// Missing or null is none.
template <class T>
Arg<std::optional<T>> optional(std::string_view key, Shape shape = Shape::Any) {
    return {{key, &optional_value<T>, false, shape, {}, &kind_of<T>}};
}
// An argument read by a decoder of its own, which gives the body a T (required) or an optional T.
template <class T>
Arg<T> read_as(ArgDecl d) {
    d.kind = &kind_of<T>;
    return {d};
}
template <class T>
Arg<std::optional<T>> read_opt_as(ArgDecl d) {
    d.kind = &kind_of<T>;
    d.required = false;
    return {d};
}
template <class T>
Arg<T> record(std::string_view key) {
    return required<T>(key, Shape::Map);
}
inline Arg<std::string> text(std::string_view key) { return required<std::string>(key, Shape::Text); }
inline Arg<std::optional<std::string>> opt_text(std::string_view key) {
    return optional<std::string>(key, Shape::Text);
}
// Texts without NUL bytes, since the system would cut a path at the first one.
inline Arg<std::string> path(std::string_view key) { return {{key, &path_value, true, Shape::Text, {}, &path_kind}}; }
inline Arg<std::optional<std::string>> opt_path(std::string_view key) {
    return {{key, &opt_path_value, false, Shape::Text, {}, &path_kind}};
}
// Texts a program is handed (an argument, a value of its environment), likewise without NUL bytes.
inline Arg<std::string> program_text(std::string_view key) {
    return {{key, &program_text_value, true, Shape::Text, {}, &kind_of<std::string>}};
}
inline Arg<std::optional<std::string>> opt_program_text(std::string_view key) {
    return {{key, &opt_program_text_value, false, Shape::Text, {}, &kind_of<std::string>}};
}
inline Arg<bool> flag(std::string_view key) { return required<bool>(key, Shape::Bool); }
// A channel the page opened for this call, whose items are T as the body sends them.
template <class T>
Arg<Sink<T>> channel_of(std::string_view key) {
    return {{key, &sink_value<T>, true, Shape::Any, {}, &channel_of_kind<T>}};
}
// What the remote road hands the body when the client's value is absent or of another kind.
template <class T>
Arg<T> remote_default(Arg<T> a, std::string_view json_text) {
    a.decl.remote_default = json_text;
    return a;
}

}  // namespace arg

}  // namespace marnel::commands

namespace marnel::rec {
template <>
struct TypeName<commands::Nothing> {
    static std::string of(Schema&) { return "null"; }
};
template <class T>
struct TypeName<commands::Built<T>> {
    static std::string of(Schema& s) { return s.type<T>(); }
};
template <class T>
struct Codec<commands::Built<T>> {
    static json::Ordered write(const commands::Built<T>& b) { return b.value; }
};
}  // namespace marnel::rec
