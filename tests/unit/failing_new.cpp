/*
 * Replaces the global operator new and delete of the program it is linked into with malloc and
 * free, so that tests can make allocations fail. Each of these new operators goes through
 * allocate, which looks at the calling thread's countdown first and at the shared flag only when
 * that countdown is off.
 */
#include "failing_new.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local long t_left = -1;   // allocations left before they fail; -1: they never do
std::atomic<bool> g_all{false};  // every allocation on every thread fails
std::atomic<long> g_failed{0};

[[noreturn]] void fail() {
    g_failed.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
}

void* allocate(std::size_t n) {
    // The countdown stays at 0 once it gets there: after a setting of 2, two calls succeed and the
    // third and later ones fail.
    if (t_left == 0 || (t_left < 0 && g_all.load(std::memory_order_relaxed))) fail();
    if (t_left > 0) --t_left;
    for (;;) {
        // malloc(0) may return null, which would pass for exhausted memory.
        if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
        std::new_handler h = std::get_new_handler();
        if (h == nullptr) throw std::bad_alloc();
        // The handler may free some memory, so malloc is tried again; it ends the loop by throwing
        // or by removing itself.
        h();
    }
}

}  // namespace

namespace marnel::testkit {

void fail_allocations_after(long n) { t_left = n; }
void stop_failing_allocations() { t_left = -1; }
void fail_allocations_everywhere(bool on) { g_all.store(on); }
long failed_allocations() { return g_failed.load(); }

}  // namespace marnel::testkit

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
