// Semantic versions: parsing "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly and ordering them by
// precedence (build metadata does not count).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::updater {

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// The error says what is wrong ("unexpected character 'x' after the minor version", ...).
Result<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a's precedence is lower than, equal to or higher than b's.
int compare(const SemVer& a, const SemVer& b);

}  // namespace marnel::updater
