#include "commands/hooks.hpp"

namespace marnel::hooks {

namespace {

using app::Answer;
using app::CommandCtx;

// The skill source list is fixed; adding and removing sources is accepted and does nothing.
Answer cmd_add_repository(CommandCtx& c) {
    (void)c.arg<std::string>("url");
    (void)c.arg<std::string>("repositoryType");
    if (c.failed()) return c.arg_error();
    return json::Ordered(nullptr);
}

Answer cmd_remove_repository(CommandCtx& c) {
    (void)c.arg<std::string>("id");
    if (c.failed()) return c.arg_error();
    return json::Ordered(nullptr);
}

const app::CommandEntry kCommands[] = {
    {"add_repository", &cmd_add_repository, true},
    {"remove_repository", &cmd_remove_repository, true},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::hooks
