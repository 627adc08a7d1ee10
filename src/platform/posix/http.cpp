/*
 * Fetches one address per call with a libcurl easy handle and streams the body to the caller.
 * http_get checks the address, sets up the transfer and runs it; libcurl then calls on_write for
 * each piece, which has `start` check the status first and then applies the size limit. The
 * callbacks cannot return an error through libcurl, so they leave it in the Transfer, where
 * http_get looks before it considers libcurl's own code.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <mutex>

#include "app/manifest.hpp"

namespace marnel::platform {

namespace {

// Global setup has to come before other libcurl use and run once, even when several threads make
// their first request together.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Borrows the request, the callbacks and the handle from http_get, so it is valid only during that
// call.
struct Transfer {
    const HttpRequest* req;
    const HttpBody* body;
    CURL* curl;
    bool started = false;
    uint64_t received = 0;
    std::optional<std::string> error;  // why the write callback stopped the transfer
};

long status_of(CURL* c) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// Runs its checks before the first piece is handed over, or after the transfer when the body was
// empty. Any status outside 200 to 299 stops here, so an error page never reaches on_data.
bool start(Transfer& t) {
    if (t.started) return true;
    long code = status_of(t.curl);
    if (code < 200 || code > 299) {
        t.error = "HTTP status " + std::to_string(code) + " from " + t.req->url;
        return false;
    }
    t.started = true;
    // Stays -1 when the server announced no length, which on_start receives as nullopt.
    curl_off_t len = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (t.body->on_start) t.body->on_start(len >= 0 ? std::optional<uint64_t>(uint64_t(len)) : std::nullopt);
    return true;
}

// Returning anything but the full length makes libcurl abort the transfer.
size_t on_write(char* data, size_t size, size_t n, void* p) {
    auto& t = *static_cast<Transfer*>(p);
    size_t len = size * n;
    if (!start(t)) return 0;
    // Counted before the piece is passed on, so on_data never gets bytes past the limit. With a
    // limit of 10 and pieces of 6, the first is delivered and the second, making 12, is refused;
    // exactly 10 would pass.
    t.received += len;
    if (t.received > t.req->max_bytes) {
        t.error = "the answer from " + t.req->url + " is larger than " + std::to_string(t.req->max_bytes) + " bytes";
        return 0;
    }
    if (t.body->on_data) {
        auto s = t.body->on_data(std::string_view(data, len));
        if (!s) {
            t.error = s.error();
            return 0;
        }
    }
    return len;
}

// libcurl's URL parser keeps the brackets around an IPv6 host.
bool is_loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

Status http_url_allowed(const std::string& url, bool allow_loopback_http) {
    init_curl();
    CURLU* u = curl_url();
    if (u == nullptr) return err("Out of memory");
    // Parsed by libcurl itself, so the check reads the address as the transfer will. An address
    // without a scheme fails here, as no default is asked for.
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    char* scheme = nullptr;
    char* host = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_HOST, &host, 0);
    // Copied because libcurl's strings are freed next; both are null when parsing failed.
    std::string s = scheme ? scheme : "", h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    if (rc != CURLUE_OK) return err("`" + url + "` is not a valid address");
    if (s == "https") return ok_status();
    if (s == "http" && allow_loopback_http && is_loopback_host(h)) return ok_status();
    return err("`" + url + "` is not an HTTPS address");
}

Status http_get(const HttpRequest& req, const HttpBody& body) {
    if (auto s = http_url_allowed(req.url, req.allow_loopback_http); !s) return s;
    CURL* c = curl_easy_init();
    if (c == nullptr) return err("error sending request for url (" + req.url + "): could not start a transfer");
    Transfer t{&req, &body, c};
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string agent = std::string(app::manifest::kProductName) + "/" + std::string(app::manifest::kVersion);
    // Applied to redirects as well, which http_url_allowed does not see: with "https" alone, a
    // redirect to plain http fails.
    const char* protocols = req.allow_loopback_http ? "http,https" : "https";
    curl_slist* headers = nullptr;
    for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls for a minute is given up; a slow one goes on.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Gives up after 60 seconds below 1 byte per second; there is no limit on the total time.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(c);
    // An empty body never reaches the write callback.
    if (rc == CURLE_OK && !t.started) start(t);
    curl_easy_cleanup(c);
    // libcurl does not copy the header list, so it is freed only after the transfer.
    curl_slist_free_all(headers);
    // Comes first because libcurl would only report a failed write here, not the reason.
    if (t.error) return err(*t.error);
    if (rc != CURLE_OK)
        return err("error sending request for url (" + req.url + "): " + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    return ok_status();
}

// Text gathered before a failure is discarded; the caller gets the whole body or the error.
Result<std::string> http_get_text(const HttpRequest& req) {
    std::string text;
    auto s = http_get(req, {nullptr, [&](std::string_view piece) {
                                text.append(piece);
                                return ok_status();
                            }});
    if (!s) return std::move(s).take_error();
    return text;
}

}  // namespace marnel::platform
