#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "support/utf.hpp"

namespace marnel::platform {

namespace {

// libcurl is loaded when the first request is made, not with the program: it brings some thirty
// libraries (TLS, Kerberos, LDAP, SSH, ...) whose loading and start-up took about 9 of the 15 ms
// in which a process of ours started, page faults mostly, in every process, also the many that
// never make a request.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    std::string error;  // why it could not be loaded
};

const CurlApi& curl_api() {
    static const CurlApi api = [] {
        CurlApi a;
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = ::dlerror();
            a.error = e != nullptr ? e : "libcurl.so.4 could not be loaded";
            return a;
        }
        auto take = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(lib, name));
            if (f == nullptr && a.error.empty()) a.error = std::string("libcurl.so.4 has no ") + name;
        };
        take(a.global_init, "curl_global_init");
        take(a.easy_init, "curl_easy_init");
        take(a.easy_cleanup, "curl_easy_cleanup");
        take(a.easy_setopt, "curl_easy_setopt");
        take(a.easy_perform, "curl_easy_perform");
        take(a.easy_getinfo, "curl_easy_getinfo");
        take(a.easy_strerror, "curl_easy_strerror");
        take(a.slist_append, "curl_slist_append");
        take(a.slist_free_all, "curl_slist_free_all");
        // Loaded and never let go, so its global set-up is done once, as before any request.
        if (a.error.empty()) a.global_init(CURL_GLOBAL_DEFAULT);
        return a;
    }();
    return api;
}

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    uint64_t received = 0;
    bool headers_done = false;  // a final response's headers are in: later failures are the body's
    bool has_location = false;  // the response whose headers are coming names a Location
    bool too_large = false;
    bool sink_refused = false;
    bool response_refused = false;
    CURL* curl = nullptr;
};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) t->has_location = false;  // the status line of the next response
    if (line.size() > 9 && lower_ascii(line.substr(0, 9)) == "location:") t->has_location = true;
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_api().easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        // A redirect being followed and 1xx interim answers are not the response yet: what
        // fails after a redirect (its target, a loop, a refused scheme) fails the request. The
        // client itself knows the redirect's address only after this callback.
        const bool redirect =
            t->has_location && (code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
        if (code >= 200 && !redirect) {
            t->headers_done = true;
            curl_off_t length = -1;
            curl_api().easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (t->request->on_response && !t->request->on_response(code, length > 0 ? uint64_t(length) : 0)) {
                t->response_refused = true;
                return 0;
            }
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->headers_done = true;
    t->received += n;
    if (t->received > t->request->max_body) {
        t->too_large = true;
        return 0;
    }
    if (t->request->sink) {
        if (!t->request->sink(data, n)) {
            t->sink_refused = true;
            return 0;
        }
    } else {
        t->response.body.append(data, n);
    }
    return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->request->progress || now <= 0) return 0;
    return t->request->progress(static_cast<uint64_t>(now), static_cast<uint64_t>(std::max<curl_off_t>(total, 0))) ? 0
                                                                                                                   : 1;
}

// The charset parameter of a Content-Type value, lower case, without quotes; "" when absent.
std::string charset_of(std::string_view content_type) {
    const std::string lower = lower_ascii(content_type);
    size_t at = lower.find("charset=");
    if (at == std::string::npos) return "";
    std::string_view v = std::string_view(lower).substr(at + 8);
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.front() == ' ' || v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    return std::string(v);
}

}  // namespace

HttpResult http_get(const HttpRequest& request) {
    const CurlApi& api = curl_api();
    if (!api.error.empty())
        return HttpFailure{HttpFailure::Stage::Request, "could not load the HTTP client: " + api.error};
    std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) return HttpFailure{HttpFailure::Stage::Request, "could not create the HTTP client"};
    Transfer t;
    t.request = &request;
    t.curl = curl.get();

    curl_slist* headers = nullptr;
    for (const auto& [k, v] : request.headers) headers = api.slist_append(headers, (k + ": " + v).c_str());
    std::unique_ptr<curl_slist, decltype(api.slist_free_all)> header_guard(headers, api.slist_free_all);

    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    api.easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Only web addresses, also after a redirect: an answer must not send us to file:// or others.
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    api.easy_setopt(c, CURLOPT_NOPROGRESS, request.progress ? 0L : 1L);

    CURLcode rc = api.easy_perform(c);
    if (rc != CURLE_OK) {
        std::string message;
        if (t.too_large) message = "response body larger than " + std::to_string(request.max_body) + " bytes";
        else if (t.sink_refused) message = "the body could not be stored";
        else if (t.response_refused) message = "refused";
        else if (rc == CURLE_ABORTED_BY_CALLBACK) message = "cancelled";
        else message = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        return HttpFailure{t.headers_done ? HttpFailure::Stage::Body : HttpFailure::Stage::Request, message};
    }
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
    char* type = nullptr;
    api.easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    if (type) t.response.content_type = type;
    return std::move(t.response);
}

std::string body_text(const HttpResponse& response) {
    const std::string charset = charset_of(response.content_type);
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf::lossy_utf8(response.body);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(charset.c_str(), &status);
    if (U_FAILURE(status) || !conv) return utf::lossy_utf8(response.body);
    ucnv_close(conv);
    // Worst case every byte becomes a three-byte U+FFFD.
    std::string out(response.body.size() * 3 + 4, '\0');
    status = U_ZERO_ERROR;
    int32_t n = ucnv_convert("utf-8", charset.c_str(), out.data(), static_cast<int32_t>(out.size()),
                             response.body.data(), static_cast<int32_t>(response.body.size()), &status);
    if (U_FAILURE(status)) return utf::lossy_utf8(response.body);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace marnel::platform
