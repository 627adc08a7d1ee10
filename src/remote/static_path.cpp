/*
 * Turns a request target into a regular file inside the page folder, a redirect to a folder's
 * slash form, or not found. The target is cut at its query, decoded, split into segments and
 * joined to the root, and the result is then resolved on disk, so symlinks are judged by where
 * they lead. The root must already be canonical, because containment is a comparison of path text.
 */
#include "remote/static_path.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "support/percent.hpp"

namespace marnel::remote {

namespace fs = std::filesystem;

namespace {

// A path segment as it stands in a location: the sub-delimiters and "@" stay as they are.
std::string percent_encode_segment(std::string_view seg) { return percent_encode(seg, "!$&'()*+,;=@"); }

// The canonical form of p when it exists and lies inside root.
std::optional<fs::path> inside(const fs::path& root, const fs::path& p) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    fs::path canon(real);
    std::free(real);
    const std::string& r = root.native();
    const std::string& c = canon.native();
    if (c == r) return canon;
    // The slash after the prefix matters: with root /srv/ui, the path /srv/ui-old/a shares the
    // prefix but is outside.
    if (c.size() > r.size() && c.compare(0, r.size(), r) == 0 && (r.back() == '/' || c[r.size()] == '/')) return canon;
    return std::nullopt;
}

StaticTarget not_found() { return {}; }

StaticTarget regular_file(const fs::path& root, const fs::path& p) {
    // Resolved again, since an index.html may itself be a link that leads out of the root.
    auto canon = inside(root, p);
    struct stat st {};
    if (!canon || ::stat(canon->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
    StaticTarget t;
    t.kind = StaticTarget::Kind::File;
    t.file = std::move(*canon);
    return t;
}

}  // namespace

StaticTarget resolve_static(const fs::path& root, std::string_view target) {
    std::string_view raw = target.substr(0, target.find_first_of("?#"));
    if (raw.empty() || raw[0] != '/') return not_found();
    auto decoded = percent_decode(raw);
    if (!decoded) return not_found();
    // Tested after decoding, so escaped forms are caught too. The explicit length 3 keeps the
    // leading NUL in the set.
    if (decoded->find_first_of(std::string_view("\0\\:", 3)) != std::string::npos) return not_found();

    std::vector<std::string_view> segs;
    // The segments are views into the decoded text, which must outlive them.
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") return not_found();
        segs.push_back(seg);
    }
    const bool trailing_slash = decoded->back() == '/';
    fs::path p = root;
    for (auto s : segs) p /= std::string(s);

    auto canon = inside(root, p);
    if (!canon) return not_found();
    struct stat st {};
    if (::stat(canon->c_str(), &st) != 0) return not_found();
    if (S_ISDIR(st.st_mode)) {
        if (trailing_slash) return regular_file(root, *canon / "index.html");
        StaticTarget t;
        t.kind = StaticTarget::Kind::Redirect;
        // Built from the cleaned segments, so "//docs" redirects to "/docs/"; a location starting
        // with two slashes would name a host.
        for (auto s : segs) t.location += "/" + percent_encode_segment(s);
        t.location += "/";
        return t;
    }
    // A slash after a file's name, as in "/app.js/", finds nothing.
    if (trailing_slash || !S_ISREG(st.st_mode)) return not_found();
    StaticTarget t;
    t.kind = StaticTarget::Kind::File;
    t.file = std::move(*canon);
    return t;
}

}  // namespace marnel::remote
