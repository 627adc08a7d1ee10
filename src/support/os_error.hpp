// A system error's text as users see it.
#pragma once
#include <string>
#include <system_error>

namespace marnel {

// The system's message, capitalised.
std::string os_error_text(int errnum);
std::string error_text(const std::error_code& ec);

}  // namespace marnel
