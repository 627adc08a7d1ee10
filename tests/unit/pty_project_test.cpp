// Finding the agent's project folder for a terminal's working directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/sessions/project_folder.hpp"
#include "pty/pty_manager.hpp"

using namespace marnel::pty;
using namespace marnel::sessions;
namespace fs = std::filesystem;

namespace {

// Checks path normalising, folder naming and project lookup against real directories. Tests that
// need folders build a Projects, which makes a fresh temporary root, fills it through folder() and
// removes the tree when it goes out of scope. A lookup takes the root, the working directory and
// the folder name expected for it. HOME is shared by the whole process, so the tests that depend
// on it set it first.
struct Projects {
    fs::path root;
    Projects() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/marnel-projects-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    ~Projects() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The name may be nested, since missing parents are made too. The temporary stream closes at
    // the end of its statement, so the index is on disk before a lookup reads it.
    fs::path folder(const std::string& name, std::optional<std::string> index = std::nullopt) {
        fs::path p = root / name;
        fs::create_directories(p);
        if (index) std::ofstream(p / "sessions-index.json") << *index;
        return p;
    }
    // Takes raw JSON, so the caller brings quotes and escapes, and can also pass a non-text value
    // such as 42.
    static std::string index_for(const std::string& original_path_json) {
        return "{\"version\":1,\"entries\":[],\"originalPath\":" + original_path_json + "}";
    }
};

}  // namespace

TEST(NormalizeShellPath, Table) {
    ::setenv("HOME", "/home/me", 1);
    // Trailing slashes go even when nothing is left, so "/" becomes empty. Only a leading "~/" is
    // expanded from HOME.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\work\\app\\", "C:/work/app"}, {"/", ""},  {"C:\\", "C:"},       {"/home/me/app//", "/home/me/app"},
        {"~/app", "/home/me/app"},          {"~", "~"}, {"~x/app", "~x/app"}, {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_shell_path(in), want) << in;
}

TEST(WslFolderName, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Users\\me\\my_app", "-mnt-c-Users-me-my-app"},
        {"D:/src", "-mnt-d-src"},
        {"/home/me/a_b", "-home-me-a-b"},
        {"/home/me/caf\xC3\xA9", "-home-me-caf\xC3\xA9"},
        {"x", "x"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(wsl_folder_name(in), want) << in;
}

TEST(FindProjectFolder, AnExactNameWinsOverAnIndexCandidate) {
    Projects p;
    // This index names the very directory looked up, so both folders qualify and the order of
    // preference decides.
    p.folder("other", Projects::index_for("\"C:\\\\work\\\\app\""));
    fs::path exact = p.folder("C--work-app");
    EXPECT_EQ(find_project_folder(p.root, "C:\\work\\app", "C--work-app"), exact);
}

TEST(FindProjectFolder, TheIndexFindsTheFolderOfADirectoryAndOfItsSubfolders) {
    Projects p;
    fs::path app = p.folder("renamed", Projects::index_for("\"C:\\\\work\\\\app\""));
    EXPECT_EQ(find_project_folder(p.root, "C:\\work\\app\\", "C--work-app-"), app);
    EXPECT_EQ(find_project_folder(p.root, "C:/work/app", "C--work-app"), app);
    EXPECT_EQ(find_project_folder(p.root, "C:\\work\\app\\src", "C--work-app-src"), app);
    // "app2" shares the prefix "app" but is not below it, so a match has to end at a separator.
    // The next line shows that case counts.
    EXPECT_EQ(find_project_folder(p.root, "C:\\work\\app2", "C--work-app2"), std::nullopt);
    EXPECT_EQ(find_project_folder(p.root, "c:\\work\\app", "c--work-app"), std::nullopt);
}

TEST(FindProjectFolder, AnIndexThatDoesNotReadIsNoCandidate) {
    Projects p;
    p.folder("a", std::string("{not json"));
    p.folder("b", Projects::index_for("42"));
    p.folder("c", std::string("[\"C:/work/app\"]"));
    EXPECT_EQ(find_project_folder(p.root, "C:/work/app", "C--work-app"), std::nullopt);
    // Any JSON document with a text originalPath will do; the rest of the index is not looked at.
    fs::path d = p.folder("d", std::string("{\"originalPath\":\"C:/work/app\"}"));
    EXPECT_EQ(find_project_folder(p.root, "C:/work/app", "C--work-app"), d);
}

TEST(FindProjectFolder, NoProjectsFolderMeansNoFolder) {
    EXPECT_EQ(find_project_folder("/no/such/projects", "/x", "-x"), std::nullopt);
}

TEST(FindProjectFolderFor, UsesTheAgentHomeUnderHome) {
    Projects home;
    ::setenv("HOME", home.root.c_str(), 1);
    EXPECT_EQ(find_project_folder_for(std::string("/work/app")), std::nullopt);  // no projects folder
    fs::path f = home.folder(".claude/projects/-work-app");
    EXPECT_EQ(find_project_folder_for(std::string("/work/app")), f);
    EXPECT_EQ(find_project_folder_for(std::nullopt), std::nullopt);
}

TEST(ProjectHasSessions, CountsOnlyTheExactExtension) {
    Projects p;
    fs::path f = p.folder("f", Projects::index_for("\"/x\""));
    EXPECT_FALSE(project_has_sessions(f));
    // Neither name counts: the first differs in case, and std::filesystem gives a name like
    // ".jsonl" an empty extension.
    std::ofstream(f / "s.JSONL") << "";
    std::ofstream(f / ".jsonl") << "";
    EXPECT_FALSE(project_has_sessions(f));
    std::ofstream(f / "s.jsonl") << "";
    EXPECT_TRUE(project_has_sessions(f));
    EXPECT_FALSE(project_has_sessions(p.root / "missing"));
}
