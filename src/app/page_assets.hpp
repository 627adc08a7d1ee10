// The page as the hosts serve it: the embedded asset table (built from ui/ by the build, in
// the library marnel_page_assets), content types by extension, and the page's content policy.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marnel::app {

struct PageAsset {
    std::string_view path;  // "/index.html", "/assets/index-….js"
    std::span<const unsigned char> bytes;
};

// The asset for a URL path ("/" is "/index.html"); nothing for any other path. Defined by
// the generated table.
std::optional<PageAsset> find_page_asset(std::string_view url_path);
std::span<const PageAsset> page_assets();

// "text/html; charset=utf-8", "text/javascript; charset=utf-8", ... by the path's extension;
// "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

// The Content-Security-Policy of the page: only its own origin, no inline script, no frames,
// no plugins, no form posts; style elements and attributes allowed (the terminal emulator
// makes its own at run time). extra_connect adds sources the page may connect to (the test
// host's WebSocket).
std::string content_security_policy(std::string_view extra_connect = {});

}  // namespace marnel::app
