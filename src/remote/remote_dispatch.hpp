// The commands a remote client may call: 38 names, those the desktop command table's entries
// offer and run_doctor, each read leniently from the `args` value by the remote road's rules
// and texts from its entry's declarations, then run through that entry's body. Every other
// name is unknown to a remote client.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base/call.hpp"
#include "commands/base/command_entry.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::remote {

// Runs on the calling thread until the body ends; the outcome is the body's JSON value (objects
// with sorted keys) or an error text.
Result<json::Value> dispatch_remote_command(std::string_view name, json::Value args,
                                            const std::shared_ptr<commands::App>& app);

// The desktop command a remote name runs (empty for one the remote road answers itself) and its
// arguments in the desktop form, or the remote road's argument error.
struct RemoteCall {
    std::string body;
    json::Value args;
};
Result<RemoteCall> remote_call(std::string_view name, const json::Value& args);

// A remote name and the desktop entry whose body it runs; none for run_doctor, which the remote
// road answers itself with a doctor that found nothing.
struct RemoteEntry {
    std::string_view name;
    const commands::CommandEntry* cmd;
};
// The remote names a command table offers, run_doctor first; "Remote command {name} is declared
// twice" when two of its entries, or one and run_doctor, offer one name. The server's is derived
// once, from the app's table, and a program whose table is refused here stops.
Result<std::vector<RemoteEntry>> build_remote_table(std::span<const commands::CommandEntry> table);

// The 38 remote names (tests).
std::span<const std::string_view> remote_command_names();

}  // namespace marnel::remote
