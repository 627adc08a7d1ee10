// git run in a test's repository as a user runs it there, with a name and email of its own and
// local repositories allowed as submodule sources.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace marnel::testkit {

// Its standard output; a git that fails fails the test, naming the command and what git said.
inline std::string run_git(const std::filesystem::path& dir, std::vector<std::string> args) {
    std::string named = "git";
    for (const auto& a : args) named += " " + a;
    args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
                               "protocol.file.allow=always"});
    auto r = platform::run("git", args);
    EXPECT_TRUE(r && r->exit_code == 0) << named << ": " << (r ? r->err : r.error());
    return r ? r->out : std::string();
}

}  // namespace marnel::testkit
