/*
 * Checks that window states saved under a window's name come back from one shared JSON file, that
 * the file's path follows the environment, and that a page asset's content type follows its
 * extension.
 */
#include <gtest/gtest.h>

#include "app/page_assets.hpp"
#include "app/window_state.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::app;

TEST(WindowState, SavesOneWindowAndKeepsTheOthers) {
    testkit::TempHome home;
    // Nothing in this test creates these folders, so the first save has to.
    auto file = home.path() / "cfg/com.marnel.app/.window-state.json";
    WindowState a{1300, 900, 10, -20, false, true, true, false};
    WindowState b{800, 600, 0, 0, true, true, false, true};
    ASSERT_TRUE(save_window_state(file, "main", a));
    ASSERT_TRUE(save_window_state(file, "other", b));
    // Only "main" changes, so the second save must carry "other" over from the file.
    a.width = 1000;
    ASSERT_TRUE(save_window_state(file, "main", a));
    auto all = load_window_states(file);
    // Checked before the lookups, since `[]` on a map would add a default entry for a missing
    // name.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all["main"], a);
    EXPECT_EQ(all["other"], b);
}

TEST(WindowState, BrokenFileOrEntryGivesNothing) {
    testkit::TempHome home;
    auto file = home.write(
        "s.json",
        R"({"main":{"width":0,"height":10,"x":0,"y":0},"ok":{"width":5,"height":6,"x":1,"y":2,"maximized":true}})");
    auto all = load_window_states(file);
    // "main" is dropped for its zero width; "ok" loads although it leaves out the other flags.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all["ok"].maximized);
    EXPECT_TRUE(load_window_states(home.write("t.json", "{not json")).empty());
    EXPECT_TRUE(load_window_states(home.path() / "missing.json").empty());
}

TEST(WindowState, FileLivesInTheConfigFolderOfTheApp) {
    testkit::TempHome home;
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(window_state_file(), home.path() / ".config/com.marnel.app/.window-state.json");
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-elsewhere", 1);
    // Once the variable is set, the home folder plays no part.
    EXPECT_EQ(window_state_file(), std::filesystem::path("/tmp/xdg-elsewhere/com.marnel.app/.window-state.json"));
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(PageAssets, ContentTypeByExtension) {
    // "index-x.CSS" shows that case is ignored, "/dir.js/file" that a folder's dot is no
    // extension.
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-AbC_1.js", "text/javascript; charset=utf-8"},
        {"/assets/index-x.CSS", "text/css; charset=utf-8"},
        {"/assets/codicon-x.ttf", "font/ttf"},
        {"/a.svg", "image/svg+xml"},
        {"/noext", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/a.exe", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}
