// What the update check reads from the release server: the feed (latest.json), the minisign
// signature it carries, and the version texts it compares. Whatever the bytes, each reader
// answers; a feed that reads gives a version that reads again alike; versions order as a total
// preorder does (a version equals itself, and swapping two turns the answer round).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/updater/feed.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/semver.hpp"

namespace {

using namespace marnel::updater;

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

void versions(std::string_view a, std::string_view b) {
    auto x = parse_semver(a);
    auto y = parse_semver(b);
    if (x && compare(*x, *x) != 0) std::abort();
    if (x && y && sign(compare(*x, *y)) != -sign(compare(*y, *x))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto release = parse_feed(text, this_target())) {
        auto again = parse_semver(release->version);
        if (!again || compare(*again, release->semver) != 0) std::abort();
        (void)parse_signature(release->signature);
    }
    (void)parse_signature(text);
    (void)parse_signature_file(text);
    (void)parse_public_key(text);
    (void)parse_public_key_file(text);
    const size_t nl = text.find('\n');
    if (nl != std::string_view::npos) versions(text.substr(0, nl), text.substr(nl + 1));
    else versions(text, "1.0.0");
    return 0;
}
