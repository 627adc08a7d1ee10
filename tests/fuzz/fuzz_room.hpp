// What the fuzz targets of tree readers check besides a crash: the bytes a reader allocates and
// has not freed never pass the room a JSON tree of the input may take. Counted through the
// sanitizer's allocation hooks, for the one thread a target runs on.
#pragma once
#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json_shape.hpp"

namespace marnel::fuzz {

inline bool g_on = false;
inline uint64_t g_held = 0, g_peak = 0;

inline void on_malloc(const volatile void*, size_t n) {
    if (!g_on) return;
    g_held += n;
    if (g_held > g_peak) g_peak = g_held;
}
inline void on_free(const volatile void* p) {
    if (!g_on || p == nullptr) return;
    const size_t n = __sanitizer_get_allocated_size(const_cast<const void*>(p));
    g_held = n > g_held ? 0 : g_held - n;
}

inline void watch_allocations() { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); }

// Runs `read` and aborts when what it held at once passed the room of the text's tree.
template <class F>
void within_room(std::string_view text, F&& read) {
    g_held = g_peak = 0;
    g_on = true;
    read();
    g_on = false;
    if (g_peak > json::tree_room(text.size())) std::abort();
}

}  // namespace marnel::fuzz
