// The host form of the WSL helper program and of the share through which a distribution's
// files are seen. `wsl.exe` runs only where it is found on PATH (tests put a stand-in there);
// the share root is a folder that stands for the system's network share of WSL distributions.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace marnel::platform {

inline constexpr const char* kWslProgram = "wsl.exe";
inline constexpr std::chrono::seconds kHelperTimeLimit{15};

// Settings of the platform layer that only test hosts change.
struct Seams {
    std::filesystem::path wsl_share_root = "//wsl.localhost";
    // Tests with a stand-in wsl.exe give it longer: a loaded machine runs its scripts slowly.
    std::chrono::milliseconds wsl_time_limit = kHelperTimeLimit;
};
Seams& seams();

// Runs wsl.exe with the arguments, no window, no input, a time limit of 15 s (see Seams).
Result<RunOutput> run_wsl(const std::vector<std::string>& args);
// The failure of a wsl.exe run that its time limit cut short.
std::string wsl_timeout_text();

}  // namespace marnel::platform
