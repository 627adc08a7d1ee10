// The unit tests see the command table a program has: every program puts the remote server's
// commands on it at its start, before anything looks in it, and so does this one.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "remote/remote_commands.hpp"

namespace {

class ProgramCommands : public ::testing::Environment {
public:
    void SetUp() override { marnel::app::add_commands(marnel::remote::commands()); }
};

[[maybe_unused]] ::testing::Environment* const kProgramCommands =
    ::testing::AddGlobalTestEnvironment(new ProgramCommands);

}  // namespace
