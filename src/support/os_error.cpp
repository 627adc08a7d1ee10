/*
 * Turns system error numbers and error codes into text, adding the number to a system message, as
 * in "... (os error 2)".
 */
#include "support/os_error.hpp"

#include <cstring>

namespace marnel {

std::string os_error_text(int errnum) {
    std::string m = std::strerror(errnum);
    return m + " (os error " + std::to_string(errnum) + ")";
}

std::string error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace marnel
