// Takes every byte the process may still have, for a test body run in a child (in_child): the
// address space is capped a little above what is in use, then filled in ever smaller blocks, so
// the allocation that comes next fails. What the body allocates beforehand stays its own, and
// what was taken can be given back.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace marnel::testkit {

inline std::vector<void*>& taken_memory() {
    static std::vector<void*> taken;
    return taken;
}

// False when the cap cannot be set (the body then has nothing to show).
inline bool take_all_memory() {
    // The list of what is taken is made first, outside the cap.
    std::vector<void*>& taken = taken_memory();
    taken.reserve(1 << 20);
    rlimit lim{};
    ::getrlimit(RLIMIT_AS, &lim);
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f == nullptr) return false;
    const bool read = std::fscanf(f, "%lu", &pages) == 1;
    std::fclose(f);
    if (!read) return false;
    lim.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (8u << 20);
    if (::setrlimit(RLIMIT_AS, &lim) != 0) return false;
    for (size_t n = 1 << 20; n >= 16 && taken.size() < taken.capacity();) {
        void* p = std::malloc(n);
        if (p != nullptr) taken.push_back(p);
        else n /= 2;
    }
    return true;
}

// Gives back what take_all_memory took (the cap stays): memory that ran out comes back.
inline void give_back_memory() {
    for (void* p : taken_memory()) std::free(p);
    taken_memory().clear();
}

}  // namespace marnel::testkit
