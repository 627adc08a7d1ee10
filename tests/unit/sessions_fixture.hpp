// The session store's test fixture: a temp HOME holding a fake Claude home.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../fixtures/claude_home.hpp"
#include "commands/sessions/long_line.hpp"
#include "platform/wsl.hpp"

namespace marnel::fixtures {

class SessionStoreTest : public ::testing::Test {
protected:
    SessionStoreTest() : home_env_("HOME", tmp_.path().string()), home(tmp_.path()) {}
    ~SessionStoreTest() override { platform::seams().wsl_time_limit = platform::kHelperTimeLimit; }

    fs::path home_dir() const { return tmp_.path(); }

    // WSL mode with the stand-in wsl.exe first on PATH and a distribution folder `distro` whose
    // Claude home is returned; `configure` false leaves the distribution unconfigured.
    ClaudeHome wsl_mode(const std::string& distro = "Ubuntu", bool configure = true) {
        Json shell = {{"defaultShell", "wsl"}};
        if (configure) shell["wslDistro"] = distro;
        write_bytes(tmp_.path() / ".marnel" / "shell.json", shell.dump());
        fs::path root = tmp_.path() / "wsl-share";
        path_env_ = std::make_unique<ScopedEnv>(
            "PATH", std::string(MARNEL_SOURCE_DIR) + "/tests/standins/sessions:" + std::getenv("PATH"));
        root_env_ = std::make_unique<ScopedEnv>("MARNEL_WSL_ROOT", root.string());
        // The stand-in's listing script runs a dozen programs per transcript: on a loaded
        // machine that takes longer than the real limit allows.
        platform::seams().wsl_time_limit = std::chrono::minutes(5);
        return ClaudeHome(root / distro / "home" / "me");
    }
    fs::path wsl_share_root() const { return tmp_.path() / "wsl-share"; }

    TempDir tmp_;
    ScopedEnv home_env_;
    ClaudeHome home;
    std::unique_ptr<ScopedEnv> path_env_, root_env_;
};

// Every line of at least `from` bytes read the streamed way, and every reader of the session store
// reading `read` bytes at a time, while this lives.
class Streamed {
public:
    Streamed(uint64_t from, size_t read, uint64_t tail_keep = 32ull << 20) {
        auto& s = sessions::detail::long_line_seams();
        s.long_line = from;
        s.read = read;
        s.tail_keep = tail_keep;
    }
    ~Streamed() { sessions::detail::long_line_seams() = saved_; }
    Streamed(const Streamed&) = delete;
    Streamed& operator=(const Streamed&) = delete;

private:
    sessions::detail::LongLineSeams saved_ = sessions::detail::long_line_seams();
};

template <class Row>
std::vector<std::string> ids(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

}  // namespace marnel::fixtures
