// The answers of one run's routes: the Host and Origin guard, the cross-origin layer, /health,
// /, the /ws handshake checks and the static files of the remote interface folder.
#pragma once
#include <variant>

#include "remote/file_body.hpp"
#include "remote/server_state.hpp"

namespace marnel::remote {

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<FileRangeBody>;
using AnyResponse = std::variant<StringResponse, FileResponse>;

StringResponse text_response(const Request& req, http::status st, std::string body,
                             std::string_view type = "text/plain; charset=utf-8");

// A file of the folder, honouring byte ranges and If-Modified-Since.
AnyResponse serve_static(const RunState& st, const Request& req);

// The headers of the cross-origin layer (every answer; `preflight` for OPTIONS).
template <class Fields>
void add_cross_origin(Fields& f, bool preflight) {
    f.set(http::field::access_control_allow_origin, "*");
    f.set(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
    if (preflight) {
        f.set(http::field::access_control_allow_methods, "*");
        f.set(http::field::access_control_allow_headers, "*");
    } else {
        f.set(http::field::access_control_expose_headers, "*");
    }
}

}  // namespace marnel::remote
