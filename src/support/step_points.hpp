// Points between the steps of a change that takes more than one (a file written and then named,
// a transcript removed and then its index entry), where a test stops the program as a kill
// would, to show what the next call makes of what is left. The program itself never sets the
// hook, so each point costs it a load and a branch.
#pragma once
#include <atomic>

namespace marnel::steps {

using Hook = void (*)(const char* step);

inline std::atomic<Hook> g_hook{nullptr};

inline void reached(const char* step) {
    if (Hook h = g_hook.load(std::memory_order_relaxed)) h(step);
}

}  // namespace marnel::steps
