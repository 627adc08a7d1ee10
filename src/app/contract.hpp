// The contract the back end offers the page, written out whole: every command with its
// arguments (kind, and "?" after a key that may be left out), its answer's type and its remote
// name, and every record those reach with its fields. Each entry carries its arguments and the
// type its body answers (commands/base/command_entry.hpp), so the contract is that of the code
// that runs; tools/marnel_contract.cpp writes it as the file the page's types are made from.
#pragma once
#include <span>

#include "commands/base/command_entry.hpp"
#include "support/record_schema.hpp"

namespace marnel::app {

// Fails when a command has no answer's type or an argument no kind, or two types share a record
// name.
Result<json::Ordered> describe_contract(std::span<const commands::CommandEntry> table);

}  // namespace marnel::app
