// Base64 of RFC 4648: the standard alphabet with padding, and the URL- and file-name-safe
// alphabet without padding.
#pragma once
#include <string>
#include <string_view>

namespace marnel {

std::string base64_encode(std::string_view bytes);
// Appends the encoding to `out` (no allocation beyond what out needs).
void base64_append(std::string& out, std::string_view bytes);
std::string base64url_nopad(std::string_view bytes);

}  // namespace marnel
