// The contract the back end offers the page, written out whole: every command with its
// arguments (kind, and "?" after a key that may be left out), its answer's type and its remote
// name, and every record those reach with its fields. tools/marnel_contract.cpp holds the
// answer of each command and writes the file the page's check compares with.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "commands/base/command_entry.hpp"
#include "support/record_schema.hpp"

namespace marnel::app {

// What a body answers when it answers nothing: JSON null.
struct Nothing {};
// An object of T by name (the body writes it itself).
template <class T>
struct MapOf {};

struct AnswerDecl {
    std::string_view command;
    std::string (*type)(rec::Schema&);
};

template <class T>
AnswerDecl answer(std::string_view command) {
    return {command, &rec::type_text<T>};
}
// The answer of a body that hands on what `f` gives.
template <class T, class... A>
AnswerDecl answer(std::string_view command, Result<T> (*)(A...)) {
    return {command, &rec::type_text<T>};
}
template <class... A>
AnswerDecl answer(std::string_view command, Status (*)(A...)) {
    return {command, &rec::type_text<Nothing>};
}

// Fails when a command has no answer or an argument no kind, an answer names no command or one
// twice, or two types share a record name.
Result<json::Ordered> describe_contract(std::span<const commands::CommandEntry> table,
                                        std::span<const AnswerDecl> answers);

}  // namespace marnel::app

namespace marnel::rec {
template <>
struct TypeName<app::Nothing> {
    static std::string of(Schema&) { return "null"; }
};
template <class T>
struct TypeName<app::MapOf<T>> {
    static std::string of(Schema& s) { return "map<" + s.type<T>() + ">"; }
};
}  // namespace marnel::rec
