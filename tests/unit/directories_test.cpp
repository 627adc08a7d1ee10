#include <gtest/gtest.h>

#include "commands/settings/directories.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
namespace dirs = marnel::settings::directories;
using marnel::testkit::slurp;
using marnel::testkit::TempHome;

namespace {

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string listing(const std::vector<dirs::DirectoryInfo>& items) {
    std::string out;
    for (const auto& d : items) out += (d.is_valid ? "+" : "-") + d.path + " ";
    return out;
}

TEST(Directories, EntriesAreResolvedAgainstTheProjectUnlessAbsolute) {
    struct Case {
        const char* entry;
        const char* resolved;
    } cases[] = {
        {"/abs/x", "/abs/x"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"C:", "C:"},
        {"C:\\work", "C:\\work"},
        {"\xC3\xA9:x", "\xC3\xA9:x"},  // the second character, not the second byte, is the colon
        {"\xC3\xA9x", "/p/\xC3\xA9x"},
        {"x", "/p/x"},
        {"\\single", "/p/\\single"},
        {"../sib", "/p/../sib"},
        {"", "/p/"},
    };
    for (const auto& c : cases) EXPECT_EQ(dirs::resolve_entry("/p", c.entry), c.resolved) << c.entry;
}

TEST(Directories, ListsTheStoredEntriesWithWhetherEachIsAFolder) {
    TempHome h;
    fs::create_directories(h.path() / "sib");
    fs::create_directories(h.path() / "proj" / "sub");
    h.write("a-file", "x");
    fs::create_symlink(h.path() / "sib", h.path() / "link-to-sib");
    const std::string abs_file = (h.path() / "a-file").string();
    const std::string link = (h.path() / "link-to-sib").string();
    h.write("proj/.claude/settings.local.json",
            R"({"permissions": {"additionalDirectories": ["../sib", "", "sub", "../gone", ")" + abs_file + R"(", ")" +
                link + R"(", "C:"]}})");
    EXPECT_EQ(listing(dirs::get_directories((h.path() / "proj").string())),
              "+../sib + +sub -../gone -" + abs_file + " +" + link + " -C: ");
    EXPECT_TRUE(dirs::get_directories(std::nullopt).empty());
    EXPECT_TRUE(dirs::get_directories((h.path() / "nowhere").string()).empty());
    EXPECT_EQ(marnel::json::compact(marnel::rec::to_ordered(dirs::DirectoryInfo{"x", true})),
              R"({"path":"x","isValid":true})");
}

TEST(Directories, AddCreatesTheFileAndSkipsAnExactDuplicate) {
    TempHome h;
    const std::string proj = (h.path() / "new" / "proj").string();  // does not exist yet
    const fs::path file = fs::path(proj) / ".claude" / "settings.local.json";
    ASSERT_TRUE(dirs::add_directory(proj, "/data"));
    EXPECT_EQ(slurp(file), "{\n  \"permissions\": {\n    \"additionalDirectories\": [\n      \"/data\"\n    ]\n  }\n}");

    // Already listed: answered without a write, so the file keeps even its own layout.
    const std::string own = R"({"permissions":{"additionalDirectories":["/data"]}})";
    put(file, own);
    ASSERT_TRUE(dirs::add_directory(proj, "/data"));
    EXPECT_EQ(slurp(file), own);
    // Another spelling of the same folder is another entry.
    ASSERT_TRUE(dirs::add_directory(proj, "/data/"));
    EXPECT_EQ(listing(dirs::get_directories(proj)), "-/data -/data/ ");
}

TEST(Directories, RemoveTakesEveryCopyAndAlwaysWrites) {
    TempHome h;
    const std::string proj = (h.path() / "proj").string();
    const fs::path file = fs::path(proj) / ".claude" / "settings.local.json";
    ASSERT_TRUE(dirs::remove_directory(proj, "/x"));
    EXPECT_EQ(slurp(file), "{\n  \"permissions\": {}\n}");

    put(file, R"({"permissions": {"additionalDirectories": ["/a", "/b", "/a"], "allow": []}})");
    ASSERT_TRUE(dirs::remove_directory(proj, "/a"));
    EXPECT_EQ(slurp(file), "{\n  \"permissions\": {\n    \"additionalDirectories\": [\n      \"/b\"\n    ]\n  }\n}");
    ASSERT_TRUE(dirs::remove_directory(proj, "/not-there"));
    ASSERT_TRUE(dirs::remove_directory(proj, "/b"));
    EXPECT_EQ(slurp(file), "{\n  \"permissions\": {}\n}");
}

TEST(Directories, AProjectPathHoldingNulTouchesNoFile) {
    TempHome h;
    const std::string proj = h.path().string() + std::string("\0/x", 3);
    EXPECT_FALSE(dirs::add_directory(proj, "/a"));
    EXPECT_FALSE(dirs::remove_directory(proj, "/a"));
    EXPECT_TRUE(dirs::get_directories(proj).empty());
    EXPECT_FALSE(fs::exists(h.path() / ".claude"));
}

}  // namespace
