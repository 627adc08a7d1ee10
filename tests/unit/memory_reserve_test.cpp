// The reserve of memory kept for the moment memory runs out.
#include "support/memory_reserve.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "in_child.hpp"
#include "support/json.hpp"

// Destroying a JSON tree takes memory of its own (the library moves the nodes onto a list it
// allocates), inside a destructor, where an allocation that fails ends the process. With every
// byte taken once the tree is made, its destruction still ends well: the reserve went first.
TEST(MemoryReserve, ATreeDestroyedOnceMemoryHasRunOutLeavesTheProcessRunning) {
    int code = marnel::testkit::in_child([] {
        marnel::keep_memory_reserve();
        marnel::json::Value tree = marnel::json::Value::array();
        for (int i = 0; i < 20000; ++i) tree.push_back(marnel::json::Value::array({i}));
        // The list of what is taken below is made first.
        std::vector<void*> taken;
        taken.reserve(1 << 20);
        rlimit lim{};
        ::getrlimit(RLIMIT_AS, &lim);
        std::FILE* f = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (f == nullptr || std::fscanf(f, "%lu", &pages) != 1) return 2;
        std::fclose(f);
        lim.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (8u << 20);
        if (::setrlimit(RLIMIT_AS, &lim) != 0) return 2;
        // Everything left, taken in ever smaller blocks.
        for (size_t n = 1 << 20; n >= 16 && taken.size() < taken.capacity();) {
            void* p = std::malloc(n);
            if (p != nullptr) taken.push_back(p);
            else n /= 2;
        }
        tree = nullptr;
        return 0;
    });
    EXPECT_EQ(code, 0) << "0: the tree went; 2: no cap; -1: the process was ended";
}
