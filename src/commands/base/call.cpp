#include "commands/base/call.hpp"

#include <new>

#include "support/memory_reserve.hpp"

namespace marnel::commands {

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return std::string(kOutOfMemory);
    } catch (const std::exception& x) {
        std::string what = x.what();
        return what.empty() ? std::string("Unexpected error") : what;
    } catch (...) {
        return "Unexpected error";
    }
}

void Reply::hand_on_failure(std::exception_ptr e) noexcept {
    try {
        on_reject(exception_text(e));
        return;
    } catch (...) {
    }
    // The failure's own text could not be made or sent: with the reserve let go, the shortest
    // answer (short enough to need no allocation of its own) may still go.
    release_memory_reserve();
    try {
        on_reject(std::string(kOutOfMemory));
        return;
    } catch (...) {
    }
    on_out_of_memory();
}

}  // namespace marnel::commands
