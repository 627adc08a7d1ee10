// The one door for the page's calls of app commands: exact name match among the 82 commands,
// then one detached task per call that decodes, runs the body and answers once.
#pragma once
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.hpp"
#include "commands/command_entry.hpp"

namespace marnel::app {

// Takes the call (and answers it later, once) or answers false without touching it.
bool invoke_dispatch(Call&& call);

// The command table, sorted by name length then bytes. Fixed once built.
std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

// Runs one call's wrapper on the calling thread (the task body; also used by benchmarks).
// Never throws: an exception of the body is answered as the call's error.
void run_call(const CommandEntry& entry, Call& call);

// The error text an exception stands for ("Out of memory" for a failed allocation).
std::string exception_text(std::exception_ptr e);

}  // namespace marnel::app
