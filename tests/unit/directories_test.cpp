/*
 * Checks how the list of additional directories in a project's .claude/settings.local.json is
 * resolved, listed, extended and shortened. The tests call the functions on projects in a
 * temporary home and compare the file's exact text, since layout and the absence of a write are
 * part of what is promised. For edits that meet another writer, StepWatch hooks the step points
 * inside an edit, so a test can act between two steps on the same thread and without timing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "commands/settings/directories.hpp"
#include "support/step_points.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
namespace dirs = marnel::settings::directories;
using marnel::testkit::slurp;
using marnel::testkit::TempHome;

namespace {

// Makes the missing parent folders and replaces the content whole. Binary mode keeps the bytes as
// given, which the exact comparisons rely on.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// What a step point runs while a test watches the steps of an edit in this process.
std::function<void(const char*)> g_at_step;
// Captures nothing, so its address can serve as the hook, while g_at_step holds the closure with
// the test's own state.
void at_step(const char* step) { g_at_step(step); }
struct StepWatch {
    // The closure is stored before the hook is set, so no step can reach an empty or older
    // function. There is one global slot, so two watches must not overlap.
    explicit StepWatch(std::function<void(const char*)> f) {
        g_at_step = std::move(f);
        marnel::steps::g_hook = &at_step;
    }
    // The closures refer to locals of the test. Unhooking at the end of the block keeps later
    // edits from calling into them.
    ~StepWatch() { marnel::steps::g_hook = nullptr; }
};

// Puts a list on one line, \"+\" for a valid entry and \"-\" for the others, with a space after
// each. An empty entry therefore shows as \"+\" and a space.
std::string listing(const std::vector<dirs::DirectoryInfo>& items) {
    std::string out;
    for (const auto& d : items) out += (d.is_valid ? "+" : "-") + d.path + " ";
    return out;
}

TEST(Directories, EntriesAreResolvedAgainstTheProjectUnlessAbsolute) {
    // Absolute means a leading slash, two leading backslashes or a colon as second character. The
    // rest is joined to the project as text: \"../sib\" keeps its dots and the empty entry gives
    // \"/p/\".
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
    // The empty entry resolves to the project itself and counts as a folder, and so does a link to
    // one. A plain file, a missing folder and \"C:\" do not. Paths come back as stored, not as
    // resolved.
    h.write("proj/.claude/settings.local.json",
            R"({"permissions": {"additionalDirectories": ["../sib", "", "sub", "../gone", ")" + abs_file + R"(", ")" +
                link + R"(", "C:"]}})");
    EXPECT_EQ(listing(dirs::get_directories((h.path() / "proj").string())),
              "+../sib + +sub -../gone -" + abs_file + " +" + link + " -C: ");
    // Without a project, or with one that has no settings file, the list is empty rather than an
    // error.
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
    // Compact on purpose: a write would lay the file out with two-space indents, as above, so
    // unchanged text proves that none took place.
    put(file, own);
    ASSERT_TRUE(dirs::add_directory(proj, "/data"));
    EXPECT_EQ(slurp(file), own);
    // Another spelling of the same folder is another entry.
    ASSERT_TRUE(dirs::add_directory(proj, "/data/"));
    // The trailing slash is not normalised away, so \"/data\" and \"/data/\" are two entries.
    EXPECT_EQ(listing(dirs::get_directories(proj)), "-/data -/data/ ");
}

TEST(Directories, RemoveTakesEveryCopyAndAlwaysWrites) {
    TempHome h;
    const std::string proj = (h.path() / "proj").string();
    const fs::path file = fs::path(proj) / ".claude" / "settings.local.json";
    // Removing from a project without a file still writes one, holding an empty permissions
    // object.
    ASSERT_TRUE(dirs::remove_directory(proj, "/x"));
    EXPECT_EQ(slurp(file), "{\n  \"permissions\": {}\n}");

    // Both copies of \"/a\" go and \"/b\" stays. The empty \"allow\" list is dropped from the file
    // as well, though the call was not about it.
    put(file, R"({"permissions": {"additionalDirectories": ["/a", "/b", "/a"], "allow": []}})");
    ASSERT_TRUE(dirs::remove_directory(proj, "/a"));
    EXPECT_EQ(slurp(file), "{\n  \"permissions\": {\n    \"additionalDirectories\": [\n      \"/b\"\n    ]\n  }\n}");
    ASSERT_TRUE(dirs::remove_directory(proj, "/not-there"));
    // With the last entry gone the additionalDirectories key goes too, leaving no empty list
    // behind.
    ASSERT_TRUE(dirs::remove_directory(proj, "/b"));
    EXPECT_EQ(slurp(file), "{\n  \"permissions\": {}\n}");
}

TEST(Directories, ARuleTheAgentWritesAtAnyStepOfAnAddIsKept) {
    // The agent rewrites the file whole and takes no lock of ours: its rule, written while an add
    // runs, at any of the add's steps, is in the file afterwards beside the new directory, whether
    // it replaces the file or writes into it, and also when it makes the file the add would make.
    struct Case {
        const char* name;
        bool file_there;
        bool replaces;  // the agent writes a new file and renames it over; else into the file
    } cases[] = {
        {"replaced", true, true},
        {"written into", true, false},
        {"made meanwhile", false, true},
    };
    for (const auto& c : cases) {
        TempHome h;
        const fs::path proj = h.path() / "proj", file = proj / ".claude" / "settings.local.json";
        // Puts the project back to its starting state, so a run at one step inherits nothing from
        // the run before.
        auto arrange = [&] {
            fs::remove_all(proj);
            fs::create_directories(file.parent_path());
            if (c.file_there) put(file, R"({"permissions": {"allow": ["Read"]}})");
        };
        // Adds its rule to whatever the file holds at that moment, which may already include the
        // new directory. It uses plain file calls, so it does not set off step points itself.
        auto agent_writes = [&] {
            nlohmann::json doc = fs::exists(file) ? nlohmann::json::parse(slurp(file)) : nlohmann::json::object();
            doc["permissions"]["allow"].push_back("Bash(agent)");
            if (!c.replaces) return put(file, doc.dump(2));
            put(file.string() + ".agent", doc.dump(2));
            fs::rename(file.string() + ".agent", file);
        };
        // A first, undisturbed add records the step names. The loop below then repeats the add
        // once per recorded step, so a new step point is covered without a change here.
        std::vector<std::string> steps;
        arrange();
        {
            StepWatch watch([&](const char* step) { steps.push_back(step); });
            ASSERT_TRUE(dirs::add_directory(proj.string(), "/data"));
        }
        ASSERT_FALSE(steps.empty());
        for (size_t n = 0; n < steps.size(); ++n) {
            SCOPED_TRACE(std::string(c.name) + " at \"" + steps[n] + "\"");
            arrange();
            size_t seen = 0;
            {
                StepWatch watch([&](const char*) {
                    // seen counts the steps passed, so the agent writes once, at step n: with n =
                    // 2 that is the third. Should the add start over and pass further steps, seen
                    // is already beyond n and it can finish.
                    if (seen++ == n) agent_writes();
                });
                ASSERT_TRUE(dirs::add_directory(proj.string(), "/data"));
            }
            const std::string text = slurp(file);
            EXPECT_NE(text.find("Bash(agent)"), std::string::npos) << text;
            EXPECT_NE(text.find("/data"), std::string::npos) << text;
        }
    }
}

TEST(Directories, AProjectPathHoldingNulTouchesNoFile) {
    TempHome h;
    // The explicit length 3 keeps the NUL in the string. Code that cut the path there would work
    // on the temporary home itself, which is why .claude is looked for in that folder.
    const std::string proj = h.path().string() + std::string("\0/x", 3);
    EXPECT_FALSE(dirs::add_directory(proj, "/a"));
    EXPECT_FALSE(dirs::remove_directory(proj, "/a"));
    EXPECT_TRUE(dirs::get_directories(proj).empty());
    EXPECT_FALSE(fs::exists(h.path() / ".claude"));
}

}  // namespace
