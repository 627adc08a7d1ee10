// Points between the steps of a change the app makes in more than one step (a worktree made or
// deleted, a private git folder made and removed), where a test stops the process to show what
// the next call makes of what was left. The program itself never sets the hook, so each point
// costs it a load and a branch.
#pragma once
#include <atomic>

namespace marnel::steps {

// `change` names the change whose step has just been made; called on the thread that made it.
using Hook = void (*)(const char* change);

inline std::atomic<Hook> g_hook{nullptr};

inline void passed(const char* change) {
    if (Hook h = g_hook.load(std::memory_order_relaxed)) h(change);
}

}  // namespace marnel::steps
