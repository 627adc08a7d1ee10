// HTTP GET over libcurl for the registry and catalogue clients and the updater: one request
// per call, a total time limit, added headers, TLS verification always on. A failure says
// whether it happened before the response arrived (the request) or while its body was read,
// because callers word the two differently.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/percent.hpp"

namespace marnel::platform {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // From the start of the connection until the body has been read whole.
    std::chrono::milliseconds timeout{15000};
    // A body past this size fails its read: answers from outside never take unbounded memory.
    uint64_t max_body = 64ull << 20;
    // Called as body bytes arrive (received, total or 0 when the server did not say). Answering
    // false stops the transfer; the read then fails with "cancelled".
    std::function<bool(uint64_t, uint64_t)> progress;
    // When set, body bytes go here instead of into the response's `body`. Answering false
    // stops the transfer as a failed read.
    std::function<bool(const char*, size_t)> sink;
    // Called once the final response's headers are in, with its status and the length it
    // announced (0 when it announced none), before any body byte. Answering false stops the
    // transfer as a failed read ("refused").
    std::function<bool(long, uint64_t)> on_response;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body;  // raw bytes (empty when a sink took them)
};

struct HttpFailure {
    enum class Stage { Request, Body };
    Stage stage = Stage::Request;
    std::string message;  // the client's own words
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

// Fails at Stage::Request when the URL does not parse, nothing connects, TLS fails, a redirect
// fails (its target, a loop, a scheme other than http and https) or the time runs out before
// the final response's headers are in; at Stage::Body when the transfer breaks, is too large or
// runs out of time after that. Redirects are followed; `on_response` sees the final response.
HttpResult http_get(const HttpRequest& request);

// The body as text: decoded by the charset the Content-Type names, as UTF-8 when it names none
// or one nobody knows; bytes that do not decode become U+FFFD.
std::string body_text(const HttpResponse& response);

// Query values are encoded with the shared encoder.
using marnel::percent_encode;

}  // namespace marnel::platform
