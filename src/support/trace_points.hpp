// Points on a terminal's way that a benchmark can watch (a write reaching the terminal, a read
// from it, a delivery handed to the page) by setting the hook. The program itself never sets it,
// so each point costs it a load and a branch.
#pragma once
#include <atomic>
#include <string_view>

namespace marnel::trace {

// `who` names the terminal or event, `bytes` what went by; called on the thread that passes.
using Hook = void (*)(const char* point, std::string_view who, std::string_view bytes);

inline std::atomic<Hook> g_hook{nullptr};

inline void point(const char* where, std::string_view who, std::string_view bytes = {}) {
    if (Hook h = g_hook.load(std::memory_order_relaxed)) h(where, who, bytes);
}

}  // namespace marnel::trace
