// The one door for the page's calls of app commands: exact name match among the 83 commands,
// then one detached task per call that decodes, runs the body and answers once.
#pragma once
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base/call.hpp"
#include "commands/base/command_entry.hpp"
#include "support/result.hpp"

namespace marnel::app {

// Takes the call (and answers it later, once) or answers false without touching it.
bool invoke_dispatch(commands::Call&& call);

// The command table, sorted by name length then bytes: the modules' commands and those a layer
// above the app added. Fixed once built.
std::span<const commands::CommandEntry> command_table();
// Puts the commands of a layer above the app on the table (the remote server's). Called at a
// program's start, before anything looks in the table; what comes later is refused with a log
// line, and a name already on the table stops the program when the table is built.
void add_commands(std::span<const commands::CommandEntry> entries);
const commands::CommandEntry* find_command(std::string_view name);
// The modules' commands and `added`, in no particular order; "Command {name} is declared twice"
// when two entries share a name.
Result<std::vector<commands::CommandEntry>> build_command_table(std::span<const commands::CommandEntry> added);

// Runs one call's wrapper on the calling thread (the task body; also used by benchmarks).
// Never throws: an exception of the body is answered as the call's error.
void run_call(const commands::CommandEntry& entry, commands::Call& call);

// The error text an exception stands for ("Out of memory" for a failed allocation).
using commands::exception_text;

}  // namespace marnel::app
