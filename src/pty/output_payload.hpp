// The payload of "pty-output-<id>": the bytes as a JSON array of numbers, [104,105] for "hi".
#pragma once
#include <string>
#include <string_view>

namespace marnel::pty {

// Writes the array into `out` (replacing its content); fast enough for a runaway producer.
void bytes_to_json_array(std::string_view bytes, std::string& out);

}  // namespace marnel::pty
