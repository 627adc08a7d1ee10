// Faulting in at once memory that is about to be written whole. Fresh pages cost far more than
// the writes that fill them when they come one fault at a time (on a virtual machine each new
// page is also a trip to its host), so a large text takes its pages a stretch at a time.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace marnel {

// Faults in the whole pages inside [p, p + n). Only a hint: without the system's support
// nothing happens, and the pages then come as they are written.
inline void populate(char* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t kPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t b = (at + kPage - 1) & ~(kPage - 1), e = (at + n) & ~(kPage - 1);
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace marnel
