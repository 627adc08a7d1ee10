/*
 * Checks the two parsers an update decision rests on: version numbers with their ordering, and the
 * feed document that names a release and its package. A feed is read for one target, and the
 * result holds the address and version to use or a message saying which value was wrong. The
 * feed's date check is also tested by itself. No network is used; the feeds are literals.
 */
#include <gtest/gtest.h>

#include "platform/updater/feed.hpp"
#include "platform/updater/semver.hpp"

using namespace marnel;
using namespace marnel::updater;

TEST(SemVer, OrdersByPrecedence) {
    // Each version is lower than the next.
    const char* ascending[] = {"0.1.9",       "0.1.50",        "0.1.51-alpha",   "0.1.51-alpha.1", "0.1.51-alpha.beta",
                               "0.1.51-beta", "0.1.51-beta.2", "0.1.51-beta.11", "0.1.51-rc.1",    "0.1.51",
                               "0.2.0",       "1.0.0",         "10.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_LT(compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        // Asked both ways round, so a comparison that gave the same sign for either order would
        // fail.
        EXPECT_GT(compare(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build data after the plus sign has no part in the order.
    EXPECT_EQ(compare(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
    // Leading zeros are refused in the core and in a numeric pre-release part. The last one is
    // well formed, but its 20 digits do not fit in 64 bits.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                            "1.2.3+", "1.2.3-a b", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
}

TEST(UpdateFeed, PicksThePackageOfThisTarget) {
    // The cases below name this target, so they hold for a build on 64-bit x86 Linux.
    EXPECT_EQ(this_target(), "linux-x86_64");
    const struct {
        const char* name;
        const char* feed;
        const char* url;  // nullptr: fails with `error`
        const char* error;
    } cases[] = {
        {"own entry", R"({"version":"0.2.0","notes":"n","pub_date":"2024-05-01T12:00:00Z",
            "platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"},"linux-x86_64":{"url":"https://h/l","signature":"s"}}})",
         "https://h/l", nullptr},
        {"one package for all", R"({"version":"0.2.0","url":"https://h/all","signature":"s"})", "https://h/all",
         nullptr},
        {"entry wins over top level",
         R"({"version":"0.2.0","url":"https://h/all","signature":"s","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"s"}}})",
         "https://h/l", nullptr},
        {"no entry, no top level",
         R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"}}})", nullptr,
         "the platform `linux-x86_64` was not found on the response `platforms` object"},
        {"not JSON", "<html>not found</html>", nullptr, "The update feed is not valid JSON: "},
        {"no version", R"({"url":"https://h/all","signature":"s"})", nullptr,
         "invalid value for `version`: expected a string"},
        {"bad version", R"({"version":"latest","url":"u","signature":"s"})", nullptr, "invalid value for `version`: "},
        {"bad date", R"({"version":"0.2.0","pub_date":"yesterday","url":"u","signature":"s"})", nullptr,
         "invalid value for `pub_date`: `yesterday` is not an RFC 3339 date and time"},
        {"entry without signature", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/l"}}})",
         nullptr, "invalid value for `signature`: expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_feed(c.feed, this_target());
        if (c.url) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->url, c.url);
            EXPECT_EQ(r->version, "0.2.0");
        } else {
            ASSERT_FALSE(r);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: some messages go on with details.
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        }
    }
}

TEST(UpdateFeed, DatesAreRfc3339) {
    // 2024 is a leap year, second 60 is a leap second, and a small `t` or a space may separate
    // date and time.
    for (const char* good :
         {"2024-05-01T12:00:00Z", "2024-02-29T23:59:60.123+02:00", "2024-05-01t00:00:00z", "2024-05-01 10:00:00-05:30"})
        EXPECT_TRUE(is_rfc3339(good)) << good;
    // 2023 has no 29 February, the hour ends at 23, a zone is required and its offset needs the
    // colon. The blank at the end of the last one shows that the whole text must match.
    for (const char* bad :
         {"2024-05-01", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:00:00",
          "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0200", "2024-05-01T12:00:00Z "})
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
}
