// The commands a remote client may call: 38 names, those the desktop command table's entries
// offer and run_doctor, each read leniently from the `args` value by the remote road's rules
// and texts from its entry's declarations, then run through that entry's body. Every other
// name is unknown to a remote client.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/base/call.hpp"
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

// The 38 remote names (tests).
std::span<const std::string_view> remote_command_names();

}  // namespace marnel::remote
