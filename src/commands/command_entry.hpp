// One entry of the command table: a command's name, its body and whether it takes arguments.
// Each module ends with a table of these; the dispatcher (app/dispatcher.hpp) gathers them.
#pragma once
#include <string_view>

#include "commands/command_ctx.hpp"

namespace marnel::app {

using Body = Answer (*)(CommandCtx&);

struct CommandEntry {
    std::string_view name;
    Body body;
    bool takes_args = true;  // false: the argument object is released before the task starts
};

}  // namespace marnel::app
