// The test host's access token: random, compared in constant time, never logged.
#pragma once
#include <string>
#include <string_view>

namespace marnel::testhost {

// 32 bytes from the system's random source, as 64 hex digits.
std::string random_token();
// Takes as long for every candidate of a given expected length, whatever it holds.
bool constant_time_equal(std::string_view expected, std::string_view candidate);

}  // namespace marnel::testhost
