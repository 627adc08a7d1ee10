#include "support/memory_reserve.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace marnel {

namespace {

// Enough for a failure's answer and what carries it (a message of a few hundred bytes, a queue
// node, a line of the log), many times over. A block this size is mapped on its own, so
// letting it go gives its address space back to the system, which is what an address-space cap
// counts.
constexpr size_t kReserveSize = 1 << 20;

std::atomic<void*>& held() {
    static std::atomic<void*> p{nullptr};
    return p;
}

}  // namespace

void keep_memory_reserve() noexcept {
    if (held().load(std::memory_order_acquire) != nullptr) return;
    void* p = std::malloc(kReserveSize);
    if (p == nullptr) return;
    // Touched, so the pages are the process's own and not only promised.
    std::memset(p, 0, kReserveSize);
    void* none = nullptr;
    if (!held().compare_exchange_strong(none, p, std::memory_order_acq_rel)) std::free(p);
}

bool release_memory_reserve() noexcept {
    void* p = held().exchange(nullptr, std::memory_order_acq_rel);
    if (p == nullptr) return false;
    std::free(p);
    return true;
}

}  // namespace marnel
