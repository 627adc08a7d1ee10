// The test host's access token: random, compared in constant time (constant_time_equal of
// support/secure_random.hpp), never logged.
#pragma once
#include <string>

#include "support/secure_random.hpp"

namespace marnel::testhost {

// 32 bytes from the system's random source, as 64 hex digits.
std::string random_token();

}  // namespace marnel::testhost
