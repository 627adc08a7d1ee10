// The release feed ("latest.json"): the offered version, its notes and date, and the package
// for one target, from the target's entry under `platforms` or from the top-level `url` and
// `signature`.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/updater/semver.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::updater {

struct Release {
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // base64 of the minisign signature file
    json::Value raw;        // the whole feed document
};

// This program's target in the feed: the operating system's name and the processor's name
// joined with a hyphen ("linux-x86_64" here).
std::string_view this_target();

Result<Release> parse_feed(std::string_view text, std::string_view target);

// RFC 3339 date and time ("2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5+02:00").
bool is_rfc3339(std::string_view s);

}  // namespace marnel::updater
