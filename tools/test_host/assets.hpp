// The page the test host serves: a path ("/index.html", "/assets/x.js") to its bytes and type.
#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace marnel::testhost {

struct Asset {
    std::string_view body;
    std::string_view mime;
};

std::optional<Asset> find_asset(std::string_view path);
// The digests ('sha256-…') of the page's inline style elements, for its content policy.
std::span<const std::string_view> inline_style_hashes();

}  // namespace marnel::testhost
