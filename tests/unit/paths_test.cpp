/*
 * Pins down the answers of the path, text and time helpers with tables of input and expected
 * output, then checks the reader of a file's last lines. Tests that touch the disk work under a
 * TempHome, and the home lookup follows the HOME it sets. The reader is first tried on files whose
 * answers can be worked out by hand. A seeded random test then compares it with
 * reference_last_lines, a slower model built on the same block steps, so a change to the block
 * size or stopping rule must be made in both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/utf.hpp"

#include "support/file_read.hpp"
#include "support/home_folders.hpp"
#include "support/project_path.hpp"
#include "support/text.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

// HOME has to be absolute: "~/x" is not expanded here, since that is a shell's work, so it is
// refused like "./home". The loop leaves HOME at its last bad value, so checks that need the
// temporary home must come before it.
TEST(Paths, DataDirFollowsHomeAndCreatesNothing) {
    testkit::TempHome home;
    auto d = marnel_data_dir();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, home.path() / ".marnel");
    EXPECT_FALSE(fs::exists(*d));
    // No home, or one that would lie in whatever folder the app was started in.
    for (const char* h : {"", ".", "home", "./home", "~/x"}) {
        ::setenv("HOME", h, 1);
        EXPECT_EQ(marnel_data_dir().error(), "Could not find home directory") << h;
        EXPECT_FALSE(user_home_dir()) << h;
    }
}

TEST(Paths, NormalizeProjectPath) {
    testkit::TempHome home;
    fs::create_directories(home.path() / "Proj" / "sub");
    fs::create_symlink(home.path() / "Proj", home.path() / "link");
    // The expected paths start from the canonical home because links are resolved: link/sub/../
    // goes through link into Proj/sub and back up to Proj, where folding the text alone would
    // leave h/link.
    const std::string h = fs::canonical(home.path()).string();
    const std::pair<std::string, std::string> cases[] = {
        {h + "/Proj/", h + "/Proj"},
        {h + "/link/sub/../", h + "/Proj"},
        {"/no/such/dir///", "/no/such/dir"},
        {"D:\\no\\such\\dir\\", "D:/no/such/dir"},
        {"C:\\", "C:"},
        {"/", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_project_path(in), out) << in;
}

// The prefix turns off Windows' own path parsing, so it may go only where the plain path means the
// same. It stays for device names (CON even with an extension, com1 in any case), a trailing dot,
// a "?" in a name, network shares and paths too long for the plain form.
TEST(Paths, ExtendedPrefixOnlyDroppedForPlainDrivePaths) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\\\?\\C:\\Users\\Me\\Proj", "C:\\Users\\Me\\Proj"},
        {"\\\\?\\C:\\", "C:\\"},
        {"\\\\?\\C:\\a\\CON.txt", "\\\\?\\C:\\a\\CON.txt"},
        {"\\\\?\\C:\\a\\com1", "\\\\?\\C:\\a\\com1"},
        {"\\\\?\\C:\\a\\dot.", "\\\\?\\C:\\a\\dot."},
        {"\\\\?\\C:\\a\\b?c", "\\\\?\\C:\\a\\b?c"},
        {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
        {"\\\\?\\C:\\" + std::string(300, 'a'), "\\\\?\\C:\\" + std::string(300, 'a')},
        {"C:\\plain", "C:\\plain"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_extended_prefix(in), out) << in;
}

// The limit includes the three dots: 51 letters cut to 50 keep 47, and a limit of 3 leaves room
// for the dots alone. The 60 two-byte letters show that characters are counted, as 47 of them are
// 94 bytes.
TEST(Paths, TruncateCountsCharacters) {
    EXPECT_EQ(truncate_with_ellipsis(std::string(50, 'a'), 50), std::string(50, 'a'));
    EXPECT_EQ(truncate_with_ellipsis(std::string(51, 'a'), 50), std::string(47, 'a') + "...");
    EXPECT_EQ(truncate_with_ellipsis("abcd", 3), "...");
    std::string e60;
    for (int i = 0; i < 60; ++i) e60 += "\xC3\xA9";
    std::string e47;
    for (int i = 0; i < 47; ++i) e47 += "\xC3\xA9";
    EXPECT_EQ(truncate_with_ellipsis(e60, 50), e47 + "...");
}

// Encoding loses information: separators, colons and underscores all become "-", and the two-byte
// letter becomes one dash, not two. Decoding therefore reads a dash as a separator, so "ab-c"
// gives "ab/c", and takes a single letter followed by a dash as a drive.
TEST(Paths, EncodeDecodeProjectDirName) {
    EXPECT_EQ(encode_project_dir_name("C:\\Users\\me\\my_proj"), "C--Users-me-my-proj");
    EXPECT_EQ(encode_project_dir_name("/home/me/a b.c"), "-home-me-a b.c");
    EXPECT_EQ(encode_project_dir_name("/x/caf\xC3\xA9"), "-x-caf-");
    const std::pair<const char*, const char*> dec[] = {
        {"C--Users-me-proj", "C:/Users/me/proj"},
        {"c--a", "c:/a"},
        {"C-", "C:/"},
        {"-home-me", "/home/me"},
        {"ab-c", "ab/c"},
        {"", ""},
        {"x", "x"},
    };
    for (const auto& [in, out] : dec) EXPECT_EQ(decode_project_dir_name(in), out) << in;
}

TEST(Paths, StripJsonComments) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\"a\":\"//x /*y*/\"}", "{\"a\":\"//x /*y*/\"}"},
        {"{// note\r\n\"a\":1}", "{\n\"a\":1}"},
        {"{/* block */\"a\":1}", "{\"a\":1}"},
        {"{\"a\":\"q\\\"//k\"}", "{\"a\":\"q\\\"//k\"}"},
        {"{\"a\":1} /* open", "{\"a\":1} "},
        {"{\"a\":1/2}", "{\"a\":1/2}"},
        {"/*/ x */y", "y"},
        {"a/", "a/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_json_comments(in), out) << in;
}

// 2000 is a leap year and 2100 is not, which tests both century rules. Seconds past the end of
// year 9999 are held at that last second, so the year keeps four digits.
TEST(Paths, IsoTimestamps) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400, "2000-02-29T00:00:00.000Z"},
        {4107542400, "2100-03-01T00:00:00.000Z"},
        {1735689599, "2024-12-31T23:59:59.000Z"},
        {253402300799ULL, "9999-12-31T23:59:59.000Z"},
        {UINT64_MAX, "9999-12-31T23:59:59.000Z"},
    };
    for (const auto& [s, out] : cases) EXPECT_EQ(format_iso_timestamp(s), out) << s;
}

TEST(ReadLastLines, ShortFiles) {
    testkit::TempHome home;
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "line" + std::to_string(i) + "\n";
    auto f = home.write("ten", ten);
    auto r = read_last_lines(f, 50);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 10u);
    EXPECT_EQ(r->back(), "line10");
    EXPECT_EQ(read_last_lines(f, 3)->front(), "line8");
    EXPECT_TRUE(read_last_lines(home.write("empty", ""), 5)->empty());
    // Only a "\r" directly before "\n" belongs to the line end, so the one inside "b\rc" is kept,
    // as are the empty line and the last line without a newline.
    auto crlf = read_last_lines(home.write("crlf", "a\r\nb\rc\r\n\r\nd"), 10);
    EXPECT_EQ(*crlf, (std::vector<std::string>{"a", "b\rc", "", "d"}));
    EXPECT_FALSE(read_last_lines(home.write("bad", "ok\n\xFF\xFE\n"), 5).ok());
    EXPECT_FALSE(read_last_lines(home.path() / "missing", 5).ok());
}

// Unlike the short file with bad bytes, which fails, this one of about 109 KB is decoded lossily:
// the stray byte comes back as U+FFFD.
TEST(ReadLastLines, LongFilesReadBackwardsLossily) {
    testkit::TempHome home;
    std::string body;
    for (int i = 0; i < 10000; ++i) body += "{\"n\":" + std::to_string(i) + "}\n";
    body += "tail\xFF\n";
    auto f = home.write("long", body);
    auto r = read_last_lines(f, 3);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (std::vector<std::string>{"{\"n\":9998}", "{\"n\":9999}", "tail\xEF\xBF\xBD"}));

    // A last line far longer than a block: further blocks are read until the line is whole.
    std::string longline(100000, 'x');
    auto g = home.write("longline", std::string(70000, 'a') + "\nfirst\n" + longline);
    auto s = read_last_lines(g, 2);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s->size(), 2u);
    EXPECT_EQ((*s)[0], "first");
    EXPECT_EQ((*s)[1], longline);

    // When the block boundary cuts the earliest line, its fragment counts as a line.
    std::string lines;
    for (int i = 0; i < 7000; ++i) lines += "0123456789\n";  // 77000 bytes
    // The last 8192 bytes hold 744 whole lines and a piece of one more, which already makes 745,
    // so the read stops without fetching the rest of that line.
    auto frag = read_last_lines(home.write("frag", lines), 745);
    ASSERT_TRUE(frag.ok());
    ASSERT_EQ(frag->size(), 745u);
    EXPECT_EQ(frag->front(), "3456789");  // 8192 - 744 * 11 bytes of the line before
    EXPECT_EQ(frag->back(), "0123456789");
}

}  // namespace

namespace {

// The plain statement of the backward read: after each block, decode everything read so far
// and split it again. Slow, but obviously what the answers must be.
std::vector<std::string> reference_last_lines(const std::string& bytes, size_t n) {
    auto split = [](const std::string& t) {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < t.size()) {
            size_t nl = t.find('\n', start);
            if (nl == std::string::npos) {
                out.push_back(t.substr(start));
                break;
            }
            size_t end = nl;
            // The guard matters when the text opens with a newline: start and end are both 0, and
            // t[end - 1] would read before the string.
            if (end > start && t[end - 1] == '\r') --end;
            out.push_back(t.substr(start, end - start));
            start = nl + 1;
        }
        return out;
    };
    std::vector<std::string> lines;
    size_t pos = bytes.size();
    // The piece at the front of the earliest block counts towards n, so the loop can stop with its
    // first line cut short.
    while (lines.size() < n && pos > 0) {
        size_t len = std::min<size_t>(pos, 8192);
        pos -= len;
        // Decoding again from pos joins a character that a block boundary had split; decoding
        // block by block would turn its halves into replacement characters.
        lines = split(utf::lossy_utf8(bytes.substr(pos)));
    }
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(n));
    return lines;
}

// The pieces include a lone "\r", half a character and an invalid byte, so boundaries can fall
// inside line ends and characters. The fixed seed makes a failing round repeatable.
TEST(ReadLastLines, BackwardReadMatchesDecodingEverythingAfterEachBlock) {
    marnel::testkit::TempHome home;
    std::mt19937 rng(12345);
    const char* pieces[] = {"a", "bc", "\r", "\n", "\r\n", "\xC3\xA9", "\xE2\x82", "\xFF", "{\"k\":1}", "\n\n"};
    for (int round = 0; round < 60; ++round) {
        std::string bytes;
        // At least 64 KiB, because these bodies hold invalid bytes, which a short file is refused
        // for.
        size_t target = 65536 + rng() % 60000;
        int long_run = static_cast<int>(rng() % 3);
        while (bytes.size() < target) {
            // In about a third of the rounds, runs of 9000 or more letters outgrow a block of
            // 8192, so some blocks hold no line end.
            if (long_run == 0 && rng() % 500 == 0) bytes += std::string(9000 + rng() % 20000, 'x');
            bytes += pieces[rng() % std::size(pieces)];
        }
        auto f = home.write("r" + std::to_string(round), bytes);
        for (size_t n : {1, 2, 5, 50, 100, 700}) {
            auto got = read_last_lines(f, n);
            ASSERT_TRUE(got.ok());
            ASSERT_EQ(*got, reference_last_lines(bytes, n)) << "round " << round << " n " << n;
        }
    }
}

}  // namespace
