#include "support/memory_reserve.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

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

// Called by the allocator when it finds no memory, before it gives up: the reserve goes, and
// the allocation is tried once more. So an allocation that cannot fail, or that fails where it
// ends the process (the JSON library's tree takes memory to destroy itself, in a destructor),
// gets the reserve before a failure's answer would.
void let_reserve_go() {
    if (!release_memory_reserve()) throw std::bad_alloc();
}

}  // namespace

void keep_memory_reserve() noexcept {
    static const bool handler = [] {
        std::set_new_handler(let_reserve_go);
        return true;
    }();
    (void)handler;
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
