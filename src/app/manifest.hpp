// The application's fixed description: identity, the one window, the settings of the platform
// services that need settings, and the opener's target rule. Built in; nothing read at run time.
#pragma once
#include <string_view>

#include "platform/window.hpp"

namespace marnel::app::manifest {

inline constexpr std::string_view kProductName = "Marnel";
inline constexpr std::string_view kVersion = "0.1.51";
inline constexpr std::string_view kDescription = "Claude Code Terminal";
inline constexpr std::string_view kAuthors = "Marnel Team";
inline constexpr std::string_view kIdentifier = "com.marnel.app";

using WindowDescription = platform::WindowDescription;
inline constexpr WindowDescription kMainWindow{"main", "index.html", "Marnel", 1200, 800, 800,
                                               600,    true,         false,    true, true};

// The app's own URI scheme and origin; the page is served from nowhere else.
inline constexpr std::string_view kScheme = "marnel";
inline constexpr std::string_view kOrigin = "marnel://localhost";

// The release feed. Updates are installed only when signed by the secret half of this key.
inline constexpr std::string_view kUpdateEndpoint = "https://releases.marnel.invalid/desktop/latest.json";
extern const std::string_view kUpdatePublicKey;  // base64 of a minisign public-key file

// The opener takes a target only when it begins with "mailto:", "tel:", "http://" or
// "https://" followed by a word character and at least one more character on that line.
bool opener_accepts(std::string_view target);

}  // namespace marnel::app::manifest
