// Memory that runs out on demand, for the unit tests: the test binary's operator new fails on the
// calling thread from a chosen allocation on, as it does once an address-space cap is reached.
// Unarmed (the default) it allocates as usual.
#pragma once

namespace marnel::testkit {

// From now on, on this thread, `n` allocations succeed and every one after them fails with
// std::bad_alloc, until stop_failing_allocations.
void fail_allocations_after(long n);
void stop_failing_allocations();
// The same on every thread at once (a thread's own setting goes first), for work that runs on
// threads of its own.
void fail_allocations_everywhere(bool on);
// How many allocations have failed so far, on every thread.
long failed_allocations();

// Runs `body` in a child process once for each n from 0 below `most`, with allocations failing
// after n, memory that ran out being what `body` throws; answers the first n whose child did
// not end well (a crash, an abort), or -1 when every one did.
template <class Body>
long first_crash_as_memory_runs_out(long most, Body body);

}  // namespace marnel::testkit

#include <new>

#include "in_child.hpp"

template <class Body>
long marnel::testkit::first_crash_as_memory_runs_out(long most, Body body) {
    for (long n = 0; n < most; ++n) {
        int code = in_child([&] {
            fail_allocations_after(n);
            try {
                body();
            } catch (const std::bad_alloc&) {
            }
            stop_failing_allocations();
            return 0;
        });
        if (code != 0) return n;
    }
    return -1;
}
