/*
 * Exercises the settings store and the shell lookups in a temporary home folder, judging them by
 * their answers and by the bytes, modes and links left under .marnel. Writers and readers are
 * tested as pairs: a record goes out through set_config or set_shell_config and comes back through
 * the matching getter, with the shell argument picking the settings file. Reads have distinct
 * outcomes: a missing or undecodable file answers defaults, while one that cannot be read as text
 * is an error. The lookups are fed hand-written shell.json and config.json files to pin which of
 * the two decides.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/home/shell_lookup.hpp"
#include "commands/settings/config.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

TEST(SettingsFiles, ShellNameChoosesTheFile) {
    testkit::TempHome home;
    // The rows pin a case-sensitive match: "wsl" anywhere in the name is enough, so "mywslx" lands
    // on config.wsl.json, while "git-bash" and "cmd" must match whole, so "cmd.exe" does not.
    // Whatever matches nothing, an absent name included, falls to the powershell file.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "config.powershell.json"},
        {"wsl", "config.wsl.json"},
        {"wsl2", "config.wsl.json"},
        {"mywslx", "config.wsl.json"},
        {"git-bash", "config.git-bash.json"},
        {"Git-bash", "config.powershell.json"},
        {"cmd", "config.cmd.json"},
        {"cmd.exe", "config.powershell.json"},
        {"WSL", "config.powershell.json"},
        {"", "config.powershell.json"},
    };
    for (const auto& [shell, file] : cases)
        EXPECT_EQ(settings::config::config_path_for_shell(shell)->filename(), file) << shell.value_or("<none>");
}

TEST(SettingsFiles, MissingOrBrokenFilesAnswerDefaultsAndCreateNothing) {
    testkit::TempHome home;
    auto c = settings::config::get_config(std::string("git-bash"));
    ASSERT_TRUE(c.ok());
    // With no file to read, the shell asked for still shows in the defaults, so a caller can tell
    // which shell they belong to.
    EXPECT_EQ(c->defaultShell, "git-bash");
    EXPECT_FALSE(fs::exists(home.path() / ".marnel"));
    // An empty file, an object without settings, cut-off JSON and a leading byte order mark all
    // count as undecodable here, and each answers defaults instead of an error.
    for (const char* bad : {"", "{}", "{\"theme\":", "\xEF\xBB\xBF{}"}) {
        home.write(".marnel/config.cmd.json", bad);
        auto d = settings::config::get_config(std::string("cmd"));
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d->defaultShell, "cmd") << bad;
        EXPECT_EQ(testkit::slurp(home.path() / ".marnel/config.cmd.json"), bad);  // untouched
    }
    // The byte 0xFF occurs nowhere in UTF-8, so this fails while the text is being read, before
    // any JSON decoding. That failure is reported and not papered over with defaults.
    home.write(".marnel/config.cmd.json", "{\"theme\":\"\xFF\"}");
    EXPECT_EQ(settings::config::get_config(std::string("cmd")).error(), "stream did not contain valid UTF-8");
    // A folder in the file's place exists but cannot be read, which must not be mistaken for a
    // missing file.
    fs::create_directories(home.path() / ".marnel/config.wsl.json");
    EXPECT_FALSE(settings::config::get_config(std::string("wsl")).ok());
}

TEST(SettingsFiles, WriteIsWholeAndKeepsAnUndecodableFileOnce) {
    testkit::TempHome home;
    // The bare word typo makes the JSON malformed, so the write below meets a file it cannot
    // decode and has to keep a copy of the user's text before replacing it.
    auto path = home.write(".marnel/config.powershell.json", "{\"theme\": \"dark\", typo}");
    settings::config::Config c = settings::config::default_config(std::nullopt);
    c.theme = "light";
    ASSERT_TRUE(settings::config::set_config(c, std::nullopt).ok());
    EXPECT_EQ(testkit::slurp(path.string() + ".bak"), "{\"theme\": \"dark\", typo}");
    std::string written = testkit::slurp(path);
    // Comparing the whole text shows that nothing of the old file survives in the new one, neither
    // a tail nor a merged key.
    EXPECT_EQ(written, json::indented(rec::to_ordered(c)));
    EXPECT_EQ(settings::config::get_config(std::nullopt)->theme, "light");
    // The next write replaces a good file: no new backup over the kept one.
    c.theme = "dark";
    ASSERT_TRUE(settings::config::set_config(c, std::nullopt).ok());
    EXPECT_EQ(testkit::slurp(path.string() + ".bak"), "{\"theme\": \"dark\", typo}");
    // No temp files are left behind.
    int files = 0;
    for (auto& e : fs::directory_iterator(home.path() / ".marnel")) (void)e, ++files;
    // The two are config.powershell.json and its .bak; a leftover from either write would raise
    // the count.
    EXPECT_EQ(files, 2);
}

// What the settings dialog sets comes back from the next read as it was sent, and a file written
// before the scrollback and the shortcuts were kept reads their defaults.
TEST(SettingsFiles, ScrollbackAndShortcutsComeBack) {
    testkit::TempHome home;
    // togglePanel is sent before newTab, and newTab without ctrl, alt and shift. The expected text
    // further down has the names in sorted order and the absent modifiers filled in as false.
    auto sent = rec::from_value<settings::config::Config>(json::Value::parse(R"({
        "theme": "dark", "fontSize": 14, "fontFamily": "m", "panelDefaultOpen": true, "panelWidth": 280,
        "expandedSections": [], "confirmBeforeClear": true, "terminalScrollback": 2500,
        "shortcuts": {"togglePanel": {"key": "x", "meta": false, "ctrl": true, "alt": false, "shift": true},
                      "newTab": {"key": "t", "meta": true}}})"));
    ASSERT_TRUE(sent.ok()) << sent.error();
    ASSERT_TRUE(settings::config::set_config(*sent, std::nullopt).ok());
    auto back = settings::config::get_config(std::nullopt);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->terminalScrollback, 2500u);
    EXPECT_EQ(json::compact(rec::to_ordered(back->shortcuts)),
              R"({"newTab":{"key":"t","meta":true,"ctrl":false,"alt":false,"shift":false},)"
              R"("togglePanel":{"key":"x","meta":false,"ctrl":true,"alt":false,"shift":true}})");

    // This text lacks only keys that have defaults, so it decodes as a good file: its own values
    // count and the gaps are filled. Compare "{}" above, which stands for nothing but defaults.
    home.write(".marnel/config.powershell.json",
               R"({"theme":"dark","fontSize":14,"fontFamily":"m","panelDefaultOpen":true,"panelWidth":280,)"
               R"("expandedSections":[],"confirmBeforeClear":true})");
    auto older = settings::config::get_config(std::nullopt);
    ASSERT_TRUE(older.ok());
    EXPECT_EQ(older->terminalScrollback, 1000u);
    EXPECT_TRUE(older->shortcuts.empty());
    EXPECT_EQ(settings::config::default_config(std::nullopt).terminalScrollback, 1000u);
}

// A record whose file would be larger than the reader takes is refused and the file kept, so the
// next start does not lose every setting; one of exactly the limit is written and reads back.
TEST(SettingsFiles, WriteTheReadWouldRefuseLeavesTheFile) {
    testkit::TempHome home;
    // Met at 16 MiB rather than at the gigabyte the settings are read up to.
    struct Lowered {
        // The member initializer runs before the constructor's body, so the old limit is saved
        // before it is lowered. The destructor puts it back even when a failed ASSERT returns
        // early, which keeps the lowered limit from leaking into other tests.
        uint64_t was = settings::config::settings_file_limit();
        Lowered() { settings::config::settings_file_limit() = 16u << 20; }
        ~Lowered() { settings::config::settings_file_limit() = was; }
    } lowered;
    settings::config::Config c = settings::config::default_config(std::nullopt);
    c.theme = "light";
    ASSERT_TRUE(settings::config::set_config(c, std::nullopt).ok());
    auto path = home.path() / ".marnel/config.powershell.json";
    const std::string good = testkit::slurp(path);

    // The tab goes in with an empty title so that the measurement below already counts its braces,
    // keys and quotes.
    c.savedTabs.push_back({"t", "", "/p"});
    const size_t bare = json::indented(rec::to_ordered(c)).size();
    // Each x adds exactly one byte to the encoded record, so a title of limit - bare + 1
    // characters brings it to 16777216 + 1 = 16777217 bytes, the smallest size that must be
    // refused.
    c.savedTabs[0].title.assign(settings::config::settings_file_limit() - bare + 1, 'x');
    auto refused = settings::config::set_config(c, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "The settings come to 16777217 bytes, more than a settings file may hold "
                               "(16777216 bytes); config.powershell.json was left as it was");
    EXPECT_EQ(testkit::slurp(path), good);
    EXPECT_EQ(settings::config::get_config(std::nullopt)->theme, "light");

    c.savedTabs[0].title.pop_back();
    // A theme other than the one already on disk lets the read below tell this write from the
    // earlier file.
    c.theme = "dark";
    ASSERT_TRUE(settings::config::set_config(c, std::nullopt).ok());
    auto back = settings::config::get_config(std::nullopt);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->theme, "dark");
    ASSERT_EQ(back->savedTabs.size(), 1u);
}

TEST(SettingsFiles, ShellChoiceFile) {
    testkit::TempHome home;
    EXPECT_EQ(settings::config::get_shell_config()->defaultShell, "powershell");
    EXPECT_FALSE(fs::exists(home.path() / ".marnel"));
    ASSERT_TRUE(settings::config::set_shell_config({"cmd", ""}).ok());
    EXPECT_EQ(testkit::slurp(home.path() / ".marnel/shell.json"),
              "{\n  \"defaultShell\": \"cmd\",\n  \"wslDistro\": \"\"\n}");
    // Without defaultShell the record does not decode, and the whole of it falls back to defaults:
    // the distro the file does give is dropped too. The shell lookups tested at the end read key
    // by key instead.
    home.write(".marnel/shell.json", "{\"wslDistro\":\"Ubuntu\"}");
    auto s = settings::config::get_shell_config();
    EXPECT_EQ(s->defaultShell, "powershell");
    EXPECT_EQ(s->wslDistro, "");
    fs::remove(home.path() / ".marnel/shell.json");
    fs::create_directories(home.path() / ".marnel/shell.json");
    EXPECT_FALSE(settings::config::get_shell_config().ok());
}

TEST(SettingsFiles, WritesGoThroughLinksKeepPrivateModesAndRefuseReadOnlyFiles) {
    testkit::TempHome home;
    // shell.json and a settings file kept in a dotfiles folder stay links to it.
    fs::create_directories(home.path() / ".marnel");
    auto dot_shell = home.write("dotfiles/shell.json", "{}");
    auto dot_config = home.write("dotfiles/config.cmd.json", "{}");
    fs::create_symlink(dot_shell, home.path() / ".marnel/shell.json");
    fs::create_symlink(dot_config, home.path() / ".marnel/config.cmd.json");
    // A write that replaced the path itself would turn the link into a plain file and leave the
    // dotfiles copy stale. The checks below therefore look at both ends: the link is still a link,
    // and its target holds the new text.
    ASSERT_TRUE(settings::config::set_shell_config({"cmd", ""}).ok());
    settings::config::Config c = settings::config::default_config(std::string("cmd"));
    ASSERT_TRUE(settings::config::set_config(c, std::string("cmd")).ok());
    EXPECT_TRUE(fs::is_symlink(home.path() / ".marnel/shell.json"));
    EXPECT_TRUE(fs::is_symlink(home.path() / ".marnel/config.cmd.json"));
    EXPECT_EQ(settings::config::get_shell_config()->defaultShell, "cmd");
    EXPECT_EQ(testkit::slurp(dot_config), json::indented(rec::to_ordered(c)));

    // The kept copy of a private file that no longer decodes is private from its first byte.
    auto priv = home.write(".marnel/config.powershell.json", "{\"remoteAccessToken\": \"s3cret\", typo}");
    ::chmod(priv.c_str(), 0600);
    // The record was made for cmd, yet it lands in the powershell file, because the second
    // argument and not the record's defaultShell chooses the path.
    ASSERT_TRUE(settings::config::set_config(c, std::nullopt).ok());
    struct stat st {};
    ASSERT_EQ(::stat((priv.string() + ".bak").c_str(), &st), 0);
    // The backup holds the same token as the original, so a copy made with default permissions
    // would expose it to other users of the machine.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file the user made read-only is refused with the failure's own text and kept.
    auto ro = home.write(".marnel/config.git-bash.json", "{}");
    ::chmod(ro.c_str(), 0444);
    // Renaming a new file over an old one needs write permission on the folder only, so mode 0444
    // would not by itself stop a write done that way. The refusal has to come from a look at the
    // file itself.
    auto refused = settings::config::set_config(c, std::string("git-bash"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
    EXPECT_EQ(testkit::slurp(ro), "{}");
}

TEST(ShellLookups, ShellJsonThenConfigJsonKeyByKey) {
    testkit::TempHome home;
    struct Case {
        const char* shell_json;  // nullptr: no file
        const char* config_json;
        bool wsl;
        std::optional<std::string> distro;
    };
    // A key in shell.json decides when it holds a usable string. Absent, null or of another type,
    // or in a file that does not parse, it passes the question to config.json: 3 beside "wsl"
    // gives true, while "powershell" beside "wsl" gives false. An empty distro also passes it on,
    // but one of two spaces counts as given. "WSL" and " wsl" are not wsl, as nothing is trimmed
    // or lowercased.
    const Case cases[] = {
        {nullptr, nullptr, false, std::nullopt},
        {"{\"defaultShell\":\"wsl\"}", "{\"defaultShell\":\"cmd\"}", true, std::nullopt},
        {"{\"defaultShell\":\"powershell\"}", "{\"defaultShell\":\"wsl\"}", false, std::nullopt},
        {"{\"defaultShell\":null}", "{\"defaultShell\":\"wsl\"}", true, std::nullopt},
        {"{\"defaultShell\":3}", "{\"defaultShell\":\"wsl\"}", true, std::nullopt},
        {"{}", "{\"defaultShell\":\"wsl\"}", true, std::nullopt},
        {"{\"defaultShell\":\"WSL\"}", nullptr, false, std::nullopt},
        {"{\"defaultShell\":\" wsl\"}", nullptr, false, std::nullopt},
        {"\xEF\xBB\xBF{\"defaultShell\":\"cmd\"}", "{\"defaultShell\":\"wsl\"}", true, std::nullopt},
        {"[\"wsl\",\"Ubuntu\"]", nullptr, false, std::nullopt},
        {"{\"wslDistro\":\"\"}", "{\"wslDistro\":\"Ubuntu\"}", false, "Ubuntu"},
        {"{\"wslDistro\":\"  \"}", "{\"wslDistro\":\"Ubuntu\"}", false, "  "},
    };
    for (const auto& c : cases) {
        // Each row starts from an empty folder; otherwise a file from the row before would answer
        // where this row means none to exist.
        fs::remove_all(home.path() / ".marnel");
        if (c.shell_json) home.write(".marnel/shell.json", c.shell_json);
        if (c.config_json) home.write(".marnel/config.json", c.config_json);
        std::string label =
            std::string(c.shell_json ? c.shell_json : "-") + " / " + (c.config_json ? c.config_json : "-");
        EXPECT_EQ(home::is_wsl_default_shell(), c.wsl) << label;
        // The installer's question must get the same answer as the default shell's, or it would
        // set things up on the wrong side.
        EXPECT_EQ(home::mcp_install_uses_wsl(), c.wsl) << label;
        EXPECT_EQ(home::load_wsl_distro(), c.distro) << label;
    }
    ::setenv("HOME", "", 1);
    EXPECT_FALSE(home::is_wsl_default_shell());
}

}  // namespace
