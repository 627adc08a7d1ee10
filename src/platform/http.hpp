// HTTP GET for the documents the program reads from outside (over libcurl): HTTPS only, a size
// limit, redirects followed, the body handed over piece by piece as it arrives.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::platform {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    uint64_t max_bytes = uint64_t(16) << 20;
    // Plain http to 127.0.0.1, ::1 or localhost as well (the tests' local servers).
    bool allow_loopback_http = false;
};

struct HttpBody {
    // Once the answer's status is known to be a success: its Content-Length, when it gave one.
    std::function<void(std::optional<uint64_t> content_length)> on_start;
    // Each piece of the body in order; an error stops the transfer and becomes the answer.
    std::function<Status(std::string_view piece)> on_data;
};

// Whether the address may be fetched at all; the error says why not.
Status http_url_allowed(const std::string& url, bool allow_loopback_http);

// Fails with the transfer's error, a status that is not 2xx, a body over the limit, or the
// first error of on_data.
Status http_get(const HttpRequest& req, const HttpBody& body);

// The whole body as text.
Result<std::string> http_get_text(const HttpRequest& req);

}  // namespace marnel::platform
