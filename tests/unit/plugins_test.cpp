/*
 * Checks how get_plugins joins two sources: the enabledPlugins objects of up to three settings
 * files, which decide what is listed and with which scope, and the register
 * installed_plugins.json, which adds version, path and date. The tests write both as raw text into
 * a temporary home, make the call and compare flattened, sorted lines or the exact error text. The
 * two sources fail differently: settings that do not read enable nothing, while a register that
 * does not read fails the whole call.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/settings/plugins.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
namespace settings = marnel::settings;

namespace {

// GoogleTest builds a new fixture object for each test, so each starts with its own home and does
// not see files written by another.
class Plugins : public ::testing::Test {
protected:
    marnel::testkit::TempHome home;
    fs::path project() const { return home.path() / "proj"; }
    void user(const std::string& text) { home.write(".claude/settings.json", text); }
    void shared(const std::string& text) { home.write("proj/.claude/settings.json", text); }
    void local(const std::string& text) { home.write("proj/.claude/settings.local.json", text); }
    void reg(const std::string& text) { home.write(".claude/plugins/installed_plugins.json", text); }
    // The members are spliced in as raw JSON, so a test can also give values that are not
    // booleans.
    static std::string enabled(const std::string& members) { return R"({"enabledPlugins":{)" + members + "}}"; }

    // Each plugin as "name|marketplace|version|scope|path|installedAt", sorted.
    std::vector<std::string> lines(const std::optional<std::string>& project_path) {
        auto r = settings::plugins::get_plugins(project_path);
        EXPECT_TRUE(r) << r.error();
        std::vector<std::string> out;
        // EXPECT_TRUE does not leave the function; without this return a failed call would go on
        // to dereference an error.
        if (!r) return out;
        for (const auto& p : *r)
            out.push_back(p.name + "|" + p.marketplace + "|" + p.version + "|" + p.scope + "|" + p.path + "|" +
                          p.installedAt);
        // Byte order decides the expected lists: upper case comes before lower case, and '|' comes
        // after the letters, which puts an entry with an empty name last.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A call that unexpectedly works answers "succeeded", which equals none of the expected
    // messages and so shows up as a mismatch.
    std::string failure() {
        auto r = settings::plugins::get_plugins(project().string());
        return r ? "succeeded" : r.error();
    }
};

// One entry per situation: two installations of one plugin, a null date, an installation as a bare
// array in the order scope, path, version, date, an empty list, and a plugin that no test enables,
// whose entry leaves installedAt out.
const char* kRegister = R"({"version":2,"plugins":{
  "fmt@tools":[{"scope":"user","installPath":"/p/fmt/1","version":"1.0","installedAt":"2026-01-02T03:04:05Z"},
               {"scope":"user","installPath":"/p/fmt/2","version":"2.0","installedAt":"2026-05-05T00:00:00Z"}],
  "lint@tools":[{"scope":"project","installPath":"/p/lint","version":"0.3","installedAt":null}],
  "bare@tools":[["local","/p/bare","9",null]],
  "empty@tools":[],
  "unused@tools":[{"scope":"user","installPath":"/p/unused","version":"5"}]}})";

TEST_F(Plugins, EnabledPluginsWithTheirFirstInstallation) {
    reg(kRegister);
    // gone@tools has no register entry and FMT@tools differs from fmt@tools in case alone; both
    // are still listed, with empty version and path. Only off@tools drops out.
    user(enabled(
        R"("fmt@tools":true,"lint@tools":true,"bare@tools":true,"empty@tools":true,"gone@tools":true,"FMT@tools":true,"off@tools":false)"));
    // The scope is that of the settings file, not of the register: lint is registered as project
    // and bare as local, yet both answer user. fmt takes version 1.0, the first in its list,
    // although 2.0 was installed later.
    EXPECT_EQ(lines(std::nullopt), (std::vector<std::string>{
                                       "FMT|tools||user||",
                                       "bare|tools|9|user|/p/bare|",
                                       "empty|tools||user||",
                                       "fmt|tools|1.0|user|/p/fmt/1|2026-01-02T03:04:05Z",
                                       "gone|tools||user||",
                                       "lint|tools|0.3|user|/p/lint|",
                                   }));
}

TEST_F(Plugins, TheLastFileThatEnablesAPluginGivesItsScope) {
    // Only the literal true enables, so d, e and f appear in neither answer.
    user(enabled(R"("a@m":true,"b@m":true,"c@m":true,"d@m":"true","e@m":1,"f@m":null,"g@m":true)"));
    shared(enabled(R"("b@m":true,"h@m":true,"g@m":false)"));
    // A later false does not switch a plugin off: g is false in the shared file and a in the local
    // one, and both stay listed with the user scope.
    local(enabled(R"("c@m":true,"a@m":false,"i@m":true)"));
    EXPECT_EQ(lines(project().string()),
              (std::vector<std::string>{"a|m||user||", "b|m||project||", "c|m||project-local||", "g|m||user||",
                                        "h|m||project||", "i|m||project-local||"}));
    // Without a project its files are not read.
    EXPECT_EQ(lines(std::nullopt),
              (std::vector<std::string>{"a|m||user||", "b|m||user||", "c|m||user||", "g|m||user||"}));
}

TEST_F(Plugins, KeysAreTakenApartAtTheirAtSigns) {
    // one@two@three gives the name one and the marketplace two; the third part is dropped.
    user(enabled(R"("plain":true,"@lead":true,"trail@":true,"one@two@three":true)"));
    EXPECT_EQ(lines(std::nullopt),
              (std::vector<std::string>{"one|two||user||", "plain|||user||", "trail|||user||", "|lead||user||"}));
}

TEST_F(Plugins, SettingsThatDoNotReadStrictlyEnableNothing) {
    reg(kRegister);
    // The register reads here, so an empty answer comes from the settings. The last text holds a
    // byte that is not UTF-8, and that costs the well-formed fmt@tools beside it too.
    const std::string bad[] = {
        "\xEF\xBB\xBF" + enabled(R"("fmt@tools":true)"),
        "// mine\n" + enabled(R"("fmt@tools":true)"),
        enabled(R"("fmt@tools":true)") + " x",
        R"({"enabledPlugins":[["fmt@tools",true]]})",
        R"(["fmt@tools"])",
        "{\"enabledPlugins\":{\"fmt@tools\":true,\"x\":\"\xff\"}}",
    };
    for (const auto& text : bad) {
        user(text);
        EXPECT_TRUE(lines(std::nullopt).empty()) << text;
    }
    fs::remove(home.path() / ".claude" / "settings.json");
    // A directory under the file's name cannot be read as a file, and that too counts as nothing
    // enabled rather than as a failure.
    fs::create_directory(home.path() / ".claude" / "settings.json");
    EXPECT_TRUE(lines(std::nullopt).empty());
    EXPECT_TRUE(settings::plugins::read_enabled_plugins(home.path() / "missing.json")->empty());
}

TEST_F(Plugins, ARegisterThatDoesNotReadFailsTheCall) {
    user(enabled(R"("fmt@tools":true)"));
    struct Case {
        std::string text;
        const char* error;
    };
    // The column is where reading stopped, counted from 1: {"plugins":{}} is 14 characters long,
    // so the missing version is noticed at its closing brace, column 14. 4294967296 is 2^32, one
    // more than a u32 holds. The array form of an installation needs all four elements, whereas
    // the object form may leave installedAt out.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"plugins":{}})", "missing field `version` at line 1 column 14"},
        {R"({"version":"1","plugins":{}})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
        {R"({"version":-1,"plugins":{}})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"version":4294967296,"plugins":{}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"version":1})", "missing field `plugins` at line 1 column 13"},
        {R"({"version":1,"version":1,"plugins":{}})", "duplicate field `version` at line 1 column 22"},
        {R"({"version":1,"plugins":{"a":[{"scope":"u","version":"1"}]}})",
         "missing field `installPath` at line 1 column 56"},
        {R"({"version":1,"plugins":{"a":[["u","/p","1"]]}})",
         "invalid length 3, expected struct InstalledPluginEntry with 4 elements at line 1 column 43"},
        {R"({"version":1,"plugins":{}} {})", "trailing characters at line 1 column 28"},
    };
    for (const auto& c : cases) {
        reg(c.text);
        EXPECT_EQ(failure(), c.error) << c.text;
    }
    // Invalid UTF-8 is reported without a line or column, unlike the parse errors above.
    reg("{\"version\":1,\"plugins\":{\"a\":[{\"scope\":\"\xff\"}]}}");
    EXPECT_EQ(failure(), "stream did not contain valid UTF-8");
    // The file has to go first, since create_directory does not replace an existing file.
    fs::remove(home.path() / ".claude" / "plugins" / "installed_plugins.json");
    fs::create_directory(home.path() / ".claude" / "plugins" / "installed_plugins.json");
    EXPECT_EQ(failure(), "Is a directory (os error 21)");
}

TEST_F(Plugins, RegisterFormsThatRead) {
    user(enabled(R"("a@m":true)"));
    // The array form of the register, a key given twice keeping its later list, an empty map.
    reg(R"([1,{"a@m":[{"scope":"u","installPath":"/old","version":"1"}],"a@m":[{"scope":"u","installPath":"/new","version":"2"}]}])");
    EXPECT_EQ(lines(std::nullopt), (std::vector<std::string>{"a|m|2|user|/new|"}));
    // Version 0 and an empty map are valid, and an enabled plugin is still listed, with only its
    // name, marketplace and scope filled in.
    reg(R"({"version":0,"plugins":{}})");
    EXPECT_EQ(lines(std::nullopt), (std::vector<std::string>{"a|m||user||"}));
    // With no settings at all nothing is answered, however full the register.
    fs::remove(home.path() / ".claude" / "settings.json");
    reg(kRegister);
    EXPECT_TRUE(lines(project().string()).empty());
}

TEST_F(Plugins, AnswerForm) {
    user(enabled(R"("fmt@tools":true)"));
    reg(kRegister);
    auto r = settings::plugins::get_plugins(std::nullopt);
    ASSERT_TRUE(r);
    // Pins the member names and their order in the serialized answer, which the flattened lines of
    // the other tests cannot show.
    EXPECT_EQ(
        marnel::json::compact(marnel::rec::to_ordered(*r)),
        R"([{"name":"fmt","marketplace":"tools","version":"1.0","scope":"user","path":"/p/fmt/1","installedAt":"2026-01-02T03:04:05Z"}])");
}

}  // namespace
