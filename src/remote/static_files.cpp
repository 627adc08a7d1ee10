// The static file service over the remote interface folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "app/page_assets.hpp"
#include "platform/own_files.hpp"
#include "remote/http_routes.hpp"
#include "remote/static_path.hpp"
#include "support/log.hpp"

namespace marnel::remote {

namespace {

// Indexed by tm_wday and tm_mon, which both count from 0 (Sunday, January), so the order must
// stay. The date parser looks months up in the same table, which makes its match case-sensitive.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// IMF-fixdate, whatever the process's locale.
std::string http_date(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Reads fixed columns, so only the layout http_date writes is accepted. The weekday and the
// separators between the fields are not compared. An absent header arrives as an empty string,
// fails the length test and gives nullopt.
std::optional<time_t> parse_http_date(std::string_view s) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (s.size() != 29 || s.substr(25) != " GMT") return std::nullopt;
    struct tm tm {};
    int mon = -1;
    for (int m = 0; m < 12; ++m)
        if (s.substr(8, 3) == kMonths[m]) mon = m;
    if (mon < 0) return std::nullopt;
    // Gives -1 for a non-digit. A bad year becomes -1901 once 1900 is taken off, so the sign test
    // below catches it along with years before 1900.
    auto num = [&](size_t at, size_t len) -> int {
        int v = 0;
        for (size_t k = at; k < at + len; ++k) {
            if (s[k] < '0' || s[k] > '9') return -1;
            v = v * 10 + (s[k] - '0');
        }
        return v;
    };
    tm.tm_mday = num(5, 2);
    tm.tm_year = num(12, 4) - 1900;
    tm.tm_hour = num(17, 2);
    tm.tm_min = num(20, 2);
    tm.tm_sec = num(23, 2);
    tm.tm_mon = mon;
    if (tm.tm_mday < 0 || tm.tm_year < 0 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0) return std::nullopt;
    // Reads the fields as UTC; mktime would shift the result by the local time zone.
    return timegm(&tm);
}

// Both ends are inclusive, so the length is last - first + 1.
struct Range {
    uint64_t first = 0, last = 0;
};

// One range of a "bytes=" header; nullopt when there is none to honour (absent, several,
// malformed), `unsatisfiable` when it lies beyond the file.
std::optional<Range> parse_range(std::string_view h, uint64_t size, bool& unsatisfiable) {
    unsatisfiable = false;
    if (!h.starts_with("bytes=")) return std::nullopt;
    h.remove_prefix(6);
    if (h.find(',') != std::string_view::npos) return std::nullopt;
    size_t dash = h.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view d, uint64_t& out) {
        // Nineteen digits reach at most 9999999999999999999, which fits in uint64_t, so the sum
        // below cannot wrap.
        if (d.empty() || d.size() > 19) return false;
        out = 0;
        for (char c : d) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
    };
    std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
    Range r;
    // No first number means the last n bytes: "bytes=-500" of a 1000-byte file gives 500-999, and
    // an n of 1000 or more gives the whole file. An empty file is turned away first, since size -
    // 1 would wrap.
    if (a.empty()) {
        uint64_t n;
        if (!num(b, n)) return std::nullopt;
        if (n == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        r.first = n >= size ? 0 : size - n;
        r.last = size - 1;
        return r;
    }
    if (!num(a, r.first)) return std::nullopt;
    // An open end such as "bytes=500-" runs to the last byte. A reversed range such as "bytes=5-2"
    // counts as malformed, so the caller sends the whole file instead of a 416.
    if (b.empty()) r.last = size == 0 ? 0 : size - 1;
    else if (!num(b, r.last) || r.last < r.first) return std::nullopt;
    // An empty file ends here even for "bytes=0-", because 0 is not below its size.
    if (r.first >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    // "bytes=900-5000" of 1000 bytes becomes 900-999.
    if (r.last >= size) r.last = size - 1;
    return r;
}

}  // namespace

// Each check may end the request with its own answer: method, path, ownership, open, file type,
// If-Modified-Since, then range. st.ui_root must hold a folder before this is called.
AnyResponse serve_static(const RunState& st, const Request& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        auto res = text_response(req, http::status::method_not_allowed, "", "");
        res.set(http::field::allow, "GET,HEAD");
        return res;
    }
    StaticTarget t = resolve_static(*st.ui_root, req.target());
    if (t.kind == StaticTarget::Kind::NotFound) return text_response(req, http::status::not_found, "", "");
    if (t.kind == StaticTarget::Kind::Redirect) {
        auto res = text_response(req, http::status::temporary_redirect, "", "");
        res.set(http::field::location, t.location);
        return res;
    }
    // The folder was checked at the start; a file or folder in it that another user could have
    // written since would reach the page that takes the token.
    if (auto trusted = platform::trusted_path(t.file); !trusted) {
        log_line("[RemoteServer] Not serving a file: " + trusted.error());
        return text_response(req, http::status::not_found, "", "");
    }
    // Opened without waiting: a FIFO put in the folder is refused below instead of holding the
    // server's thread in open() (a regular file reads the same either way).
    auto fd = std::make_shared<Fd>(::open(t.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!*fd) {
        // The path was resolved a moment ago, so the file may have gone or become a symlink since;
        // O_NOFOLLOW reports the latter as ELOOP. These and refused permissions look like a
        // missing file to the client, other failures are a 500.
        bool missing = errno == ENOENT || errno == EACCES || errno == EPERM || errno == ELOOP;
        return text_response(req, missing ? http::status::not_found : http::status::internal_server_error, "", "");
    }
    struct stat sb {};
    // Asked of the open descriptor, not the path, so type, size and time belong to the very file
    // that is sent.
    if (::fstat(fd->get(), &sb) != 0 || !S_ISREG(sb.st_mode))
        return text_response(req, http::status::internal_server_error, "", "");
    const uint64_t size = static_cast<uint64_t>(sb.st_size);
    const std::string modified = http_date(sb.st_mtime);

    auto ims = parse_http_date(req[http::field::if_modified_since]);
    // Both times are whole seconds, so a client that sends back the Last-Modified it was given
    // matches exactly and gets a 304. This comes before the range, which is then not looked at.
    if (ims && sb.st_mtime <= *ims) {
        auto res = text_response(req, http::status::not_modified, "", "");
        res.set(http::field::last_modified, modified);
        return res;
    }

    FileResponse res{http::status::ok, req.version()};
    res.set(http::field::content_type, app::content_type_for(t.file.string()));
    res.set(http::field::last_modified, modified);
    res.set(http::field::accept_ranges, "bytes");
    res.keep_alive(req.keep_alive());
    uint64_t first = 0, length = size;
    auto if_range = req[http::field::if_range];
    // If-Range is compared as text with this file's own date. Any other value, an entity tag
    // included, means the client's part may be stale, so the whole file goes out with 200.
    if (req.find(http::field::range) != req.end() && (if_range.empty() || if_range == modified)) {
        bool unsatisfiable = false;
        auto r = parse_range(req[http::field::range], size, unsatisfiable);
        if (unsatisfiable) {
            auto bad = text_response(req, http::status::range_not_satisfiable, "", "");
            bad.set(http::field::content_range, "bytes */" + std::to_string(size));
            return bad;
        }
        // Without a usable range the defaults stand: offset 0 and the full size.
        if (r) {
            first = r->first;
            length = r->last - r->first + 1;
            res.result(http::status::partial_content);
            res.set(http::field::content_range,
                    "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) + "/" + std::to_string(size));
        }
    }
    res.content_length(length);
    res.body().fd = std::move(fd);
    res.body().offset = first;
    // A HEAD answer keeps the Content-Length a GET would have, but sends no bytes.
    res.body().length = req.method() == http::verb::head ? 0 : length;
    return res;
}

}  // namespace marnel::remote
