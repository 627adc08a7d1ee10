// The page the test host serves: a path ("/index.html", "/assets/x.js") to its bytes and type.
#pragma once
#include <optional>
#include <string_view>

namespace marnel::testhost {

struct Asset {
    std::string_view body;
    std::string_view mime;
};

std::optional<Asset> find_asset(std::string_view path);

}  // namespace marnel::testhost
