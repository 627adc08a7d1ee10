// Percent coding (RFC 3986) of path and query texts.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace marnel {

// Decodes every "%XX" escape once; nothing for a malformed escape or for an escape that
// yields one of the `refused` bytes (an escaped NUL or "/" in a path, say).
std::optional<std::string> percent_decode(std::string_view s, std::string_view refused = {});
// RFC 3986 percent-encoding of every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and the
// `also_kept` ones, hexadecimal digits in upper case.
std::string percent_encode(std::string_view text, std::string_view also_kept = {});

}  // namespace marnel
