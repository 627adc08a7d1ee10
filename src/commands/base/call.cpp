#include "commands/base/call.hpp"

#include <new>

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
    // The failure's own text could not be made or sent; the shortest answer may still go.
    try {
        on_reject(std::string(kOutOfMemory));
    } catch (...) {
        // Nothing more can be sent: the call stays unanswered rather than end the process.
    }
}

}  // namespace marnel::commands
