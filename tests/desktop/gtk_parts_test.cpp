// The GTK side's parts that need no window: the file watch with its debounce, and the menu's
// accelerator notation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/page_services.hpp"
#include "desktop/menu_model.hpp"
#include "platform/gtk/file_watch.hpp"
#include "platform/gtk/menu.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, deleted with its contents at the end of scope. The tests declare it
// first and the watch last, so the watch is destroyed before the notices it writes to and before
// the folder goes.
struct TempDir {
    fs::path p;
    TempDir() {
        char t[] = "/tmp/marnel-watch-XXXXXX";
        // mkdtemp overwrites the X characters in place, which is why the template is a writable
        // array and not a string literal.
        p = ::mkdtemp(t);
    }
    ~TempDir() { fs::remove_all(p); }
};

// Appends, creating the file if needed. The temporary stream closes at the end of the statement,
// so the change has reached the file when this returns.
void write(const fs::path& f, const std::string& s) { std::ofstream(f, std::ios::app) << s; }

// Runs the main loop until pred holds or ms passed.
template <class P>
bool spin(int ms, P pred) {
    // The iterations do not block, so the deadline is looked at about every 2 ms even when no
    // event comes. With a predicate that is always false, this is a plain wait that keeps the loop
    // served.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
    // Asked once more, so a condition met in the last turn before the deadline still counts.
    return pred();
}

}  // namespace

TEST(FileWatch, GathersABurstOfChangesIntoOneNoticeAfterTheDelay) {
    TempDir d;
    auto file = d.p / "session-event.json";
    write(file, "");
    std::vector<app::WatchNotice> got;
    // A delay well beyond the burst's gaps of 20 ms, which a loaded machine stretches.
    auto w = gtk::FileWatch::start(file.string(), false, 2000, [&](const app::WatchNotice& n) { got.push_back(n); });
    ASSERT_TRUE(w) << w.error();
    spin(100, [] { return false; });
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        write(file, "{\"x\":1}\n");
        spin(20, [] { return false; });
    }
    write(d.p / "neighbour.json", "x");  // beside the file, not watched
    ASSERT_TRUE(spin(60000, [&] { return !got.empty(); }));
    auto waited = std::chrono::steady_clock::now() - t0;
    // Only a lower bound, which a slow machine cannot break. t0 lies before the first write, so it
    // holds whether the delay runs from the first or the last change of the burst.
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    // Longer than the 2000 ms delay, so a second notice left over from the burst would arrive
    // before the count is checked.
    spin(2500, [] { return false; });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, app::WatchKind::Modify);
    EXPECT_EQ(got[0].paths, std::vector<std::string>{file.string()});
}

TEST(FileWatch, RecursiveWatchSeesSubfoldersAndNewOnes) {
    TempDir d;
    fs::create_directories(d.p / "a/b");
    std::vector<app::WatchNotice> got;
    auto w = gtk::FileWatch::start(d.p.string(), true, 100, [&](const app::WatchNotice& n) { got.push_back(n); });
    ASSERT_TRUE(w) << w.error();
    spin(100, [] { return false; });
    write(d.p / "a/b/deep.txt", "1");
    // Files made in a new folder before the watch has heard of the folder are reported too.
    fs::create_directories(d.p / "new/sub");
    write(d.p / "new/later.txt", "1");
    write(d.p / "new/sub/deeper.txt", "1");
    // Searches all notices so far, because the three files may share one notice or be spread over
    // several, in any order.
    auto seen = [&](const fs::path& p) {
        for (const auto& n : got)
            for (const auto& q : n.paths)
                if (q == p.string()) return true;
        return false;
    };
    EXPECT_TRUE(spin(30000, [&] {
        return seen(d.p / "a/b/deep.txt") && seen(d.p / "new/later.txt") && seen(d.p / "new/sub/deeper.txt");
    }));
}

// The failure comes back from start itself, not through the callback, and its text is compared
// whole, path and system error included.
TEST(FileWatch, MissingPathFails) {
    auto w = gtk::FileWatch::start("/tmp/marnel-no-such-dir/x", false, 100, [](const app::WatchNotice&) {});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "Failed to watch /tmp/marnel-no-such-dir/x: No such file or directory (os error 2)");
}

// Letters are expected as lower-case keys even with Shift, which shows only in the mask. In
// "CmdOrCtrl++" the plus is both separator and key, so splitting at every plus would lose the key.
TEST(MenuAccelerators, NotationToKeys) {
    struct Case {
        const char* text;
        guint key;
        int mods;
    } cases[] = {
        {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK},
        {"CmdOrCtrl+O", GDK_KEY_o, GDK_CONTROL_MASK},
        {"CmdOrCtrl+Shift+A", GDK_KEY_a, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
        {"CmdOrCtrl+Alt+Left", GDK_KEY_Left, GDK_CONTROL_MASK | GDK_MOD1_MASK},
        {"CmdOrCtrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
    };
    for (const auto& c : cases) {
        auto a = gtk::parse_accelerator(c.text);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->key, c.key) << c.text;
        EXPECT_EQ(static_cast<int>(a->mods), c.mods) << c.text;
    }
    // An unknown modifier or key must fail the whole parse, not be dropped: "Hyper+X" may not turn
    // into a plain X.
    EXPECT_FALSE(gtk::parse_accelerator("Hyper+X"));
    EXPECT_FALSE(gtk::parse_accelerator("CmdOrCtrl+NoSuchKey"));
}

TEST(MenuModel, EveryCustomAcceleratorParses) {
    for (const auto& sub : desktop::menu_bar())
        for (const auto& it : sub.items)
            if (!it.accelerator.empty()) {
                // Checks only that the notation is understood, not which key results; the streamed
                // text names the entry that failed.
                EXPECT_TRUE(gtk::parse_accelerator(it.accelerator)) << it.accelerator;
            }
}

// Covers the usual way of saving by writing a temporary file and renaming it over the target,
// which puts a different file under the watched name.
TEST(FileWatch, FileReplacedByRenameIsReportedUnderItsName) {
    TempDir d;
    auto file = d.p / "status-data.json";
    write(file, "{}");
    std::vector<app::WatchNotice> got;
    auto w = gtk::FileWatch::start(file.string(), false, 100, [&](const app::WatchNotice& n) { got.push_back(n); });
    ASSERT_TRUE(w) << w.error();
    spin(100, [] { return false; });
    write(d.p / ".status-data.json.tmp", "{\"a\":1}");
    fs::rename(d.p / ".status-data.json.tmp", file);
    ASSERT_TRUE(spin(60000, [&] { return !got.empty(); }));
    // Three times the watch's delay, so notices that trail the first are also in the list for the
    // checks below.
    spin(300, [] { return false; });
    for (const auto& n : got) EXPECT_EQ(n.paths, std::vector<std::string>{file.string()});
    // Only the last notice is held to this: a removal reported midway is tolerated, but the file
    // exists at the end, so the final word may not be that it is gone.
    EXPECT_NE(got.back().kind, app::WatchKind::Remove);
}
