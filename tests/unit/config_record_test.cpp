/*
 * Pins how settings records are read from JSON text and from a parsed value, and how they are
 * written back. Reading text goes in document order and its errors carry a line and column;
 * reading a value goes in sorted key order and has no positions. Both accept an object or an array
 * with the fields in their declared order. The tests fix the exact error wording, the defaults for
 * missing fields, the full written form with its key order, and the rule that turns the settings
 * into a decision to start remote access.
 */
#include <gtest/gtest.h>

#include "commands/settings/config.hpp"

using namespace marnel;
using settings::config::Config;
using settings::config::ShellConfig;

namespace {

// The seven fields that have no default; an object without one of them is refused.
const char* kRequired = R"("theme":"dark","fontSize":14,"fontFamily":"m","panelDefaultOpen":true,"panelWidth":280,)"
                        R"("expandedSections":[],"confirmBeforeClear":true)";

// The extra fields come after the required ones, so an error in a case comes from the extra part
// and not from a missing field.
std::string with_required(const std::string& extra) {
    return "{" + std::string(kRequired) + (extra.empty() ? "" : "," + extra) + "}";
}

struct ReadCase {
    std::string text;
    std::string error;  // empty: reads
};

// The messages of a settings text (document order, positions stripped for readability).
std::string text_error(const std::string& text) {
    auto r = rec::from_text<Config>(text);
    // Success is the empty text, which lets one table hold good and bad cases.
    if (r) return "";
    std::string e = r.error();
    // Cuts from the first " at line " on; an error without a position is returned whole.
    auto at = e.find(" at line ");
    return at == std::string::npos ? e : e.substr(0, at);
}

std::string value_error(const std::string& text) {
    auto r = rec::from_value<Config>(json::Value::parse(text));
    return r ? "" : r.error();
}

TEST(ConfigRecord, TextReadsAndFailures) {
    // 4294967296 is one more than a u32 holds, while 70000 fits and is read although it is no
    // valid port; that is decided later. Null is fine for optional fields but not for those with a
    // plain default. A repeated known field is an error even when its first value was null, a
    // repeated unknown one is skipped. For arrays the length in the error is the place, from 0, of
    // the first field that cannot be left out: nine elements fail with 12, at maxContextTokens.
    const ReadCase cases[] = {
        {"{}", "missing field `theme`"},
        {"{\"panelWidth\":1}", "missing field `theme`"},
        {with_required(""), ""},
        {with_required("\"lastProjectPath\":null"), ""},
        {with_required("\"notifyOnComplete\":null"), "invalid type: null, expected a boolean"},
        {with_required("\"recentProjects\":null"), "invalid type: null, expected a sequence"},
        {with_required("\"remoteAccessPort\":4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {with_required("\"remoteAccessPort\":70000"), ""},
        {with_required("\"maxContextTokens\":18446744073709551615"), ""},
        {with_required("\"activeTabId\":null,\"activeTabId\":\"x\""), "duplicate field `activeTabId`"},
        {with_required("\"unknown\":{\"deep\":[1,{\"x\":null}]},\"unknown\":2"), ""},
        {with_required("\"savedTabs\":[{\"id\":\"a\",\"projectPath\":\"p\"}]"), "missing field `title`"},
        {with_required("\"savedTabs\":[{\"id\":\"a\",\"title\":\"t\",\"projectPath\":\"p\",\"sessionId\":\"s\"}]"), ""},
        {with_required("\"savedTabs\":[[\"a\",\"t\"]]"), "invalid length 2, expected struct SavedTab with 3 elements"},
        {with_required("\"recentProjects\":[{\"path\":\"p\",\"name\":\"n\",\"lastOpened\":5}]"),
         "invalid type: integer `5`, expected a string"},
        {with_required("\"terminalScrollback\":-5"), "invalid value: integer `-5`, expected u32"},
        {with_required("\"shortcuts\":[]"), "invalid type: sequence, expected a map"},
        {with_required("\"shortcuts\":{\"newTab\":{\"meta\":true}}"), "missing field `key`"},
        {with_required("\"shortcuts\":{\"newTab\":{\"key\":\"t\",\"shift\":null}}"),
         "invalid type: null, expected a boolean"},
        {with_required("\"shortcuts\":{\"x\":{\"key\":\"t\",\"other\":1}}"), ""},
        {"\"dark\"", "invalid type: string \"dark\", expected struct Config"},
        {"\xEF\xBB\xBF" + with_required(""), "expected value"},
        {"{\"theme\":5,\"fontSize\":\"x\"}", "invalid type: integer `5`, expected a string"},
        {"{\"fontSize\":-1}", "invalid value: integer `-1`, expected u32"},
        {"{\"fontSize\":14.5}", "invalid type: floating point `14.5`, expected u32"},
        {"[\"dark\",14,\"m\",true,280,[],true]", "invalid length 7, expected struct Config with 27 elements"},
        {"[\"dark\",14,\"m\",true,280,[],true,null,null]",
         "invalid length 12, expected struct Config with 27 elements"},
        {"[\"dark\",14,\"m\",true,280,[],true,null,null,[],[],null,null]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.error) << c.text;
}

TEST(ConfigRecord, ValueReadsInSortedKeyOrder) {
    // theme is a number and fontSize a string: the value tree names fontSize whichever order
    // they were sent in; the text names whichever comes first.
    EXPECT_EQ(value_error("{\"theme\":5,\"fontSize\":\"x\"}"), "invalid type: string \"x\", expected u32");
    // "fontSize" sorts before "theme", so its error is found first here as well.
    EXPECT_EQ(value_error("{\"fontSize\":\"x\",\"theme\":5}"), "invalid type: string \"x\", expected u32");
    // The text reader agrees only because fontSize now comes first; with theme in front, the table
    // above expects the complaint about the 5.
    EXPECT_EQ(text_error("{\"fontSize\":\"x\",\"theme\":5}"), "invalid type: string \"x\", expected u32");
    json::Value arr = json::Value::array();
    // The ordered form keeps the declared order of the fields, which an array needs because it has
    // no keys to go by.
    const json::Ordered defaults = rec::to_ordered(settings::config::default_config(std::nullopt));
    // Each value goes through its text to get from the ordered type to the plain one. The array
    // ends up with all 27 fields.
    for (const auto& [k, v] : defaults.items()) arr.push_back(json::Value::parse(v.dump()));
    EXPECT_EQ(rec::from_value<Config>(arr).ok(), true);
    arr.push_back(1);
    // One element too many is told differently by the two readers: the value reader knows the full
    // length, 28, while the text reader finds something left after the 27th.
    EXPECT_EQ(value_error(arr.dump()), "invalid length 28, expected fewer elements in array");
    EXPECT_EQ(text_error(arr.dump()), "trailing characters");
}

TEST(ConfigRecord, TextMessagesCarryPositions) {
    auto r = rec::from_text<Config>("{\n  \"theme\": \"dark\",\n  \"theme\": \"x\"\n}");
    ASSERT_FALSE(r.ok());
    // Column 9 is the closing quote of the second key: two spaces and the seven characters of
    // "theme" with its quotes. The repeat is reported at the key, before its value is read.
    EXPECT_EQ(r.error(), "duplicate field `theme` at line 3 column 9");
    auto m = rec::from_text<Config>("{\"theme\":\"dark\"}");
    // A missing field is known only at the closing brace, the 16th character.
    EXPECT_EQ(m.error(), "missing field `fontSize` at line 1 column 16");
}

TEST(ConfigRecord, RequiredOnlyFillsDefaultsAndWritesEveryKey) {
    // The shortcut gives its key alone, so its four modifiers have to be filled in as well.
    auto r = rec::from_text<Config>(with_required("\"shortcuts\":{\"newTab\":{\"key\":\"t\"}}"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->headerDisplayItems, (std::vector<std::string>{"context", "model"}));
    EXPECT_EQ(r->defaultShell, "powershell");
    EXPECT_EQ(r->externalEditor, "code");
    EXPECT_EQ(r->remoteAccessPort, 0u);
    EXPECT_EQ(r->terminalScrollback, 1000u);
    std::string out = json::compact(rec::to_ordered(*r));
    // Checks the defaults and the order at once: shortcuts must be the last key, right after the
    // scrollback, with every modifier written out as false.
    EXPECT_NE(out.find(R"("terminalScrollback":1000,"shortcuts":{"newTab":{"key":"t","meta":false,"ctrl":false,)"
                       R"("alt":false,"shift":false}}})"),
              std::string::npos)
        << out;
    // Optional fields without a value are written as null, not left out.
    EXPECT_NE(out.find("\"autoCompactThreshold\":null,\"lastProjectPath\":null"), std::string::npos);
    EXPECT_NE(out.find("\"activeTabId\":null,\"maxContextTokens\":null"), std::string::npos);
}

TEST(ConfigRecord, DefaultRecordFileForm) {
    // The exact text form: two spaces per level, one list element per line, and empty lists and
    // maps kept on one line. A changed default, a new field or another order shows up here.
    const char* expected = R"({
  "theme": "dark",
  "fontSize": 14,
  "fontFamily": "Menlo, Monaco, monospace",
  "panelDefaultOpen": true,
  "panelWidth": 280,
  "expandedSections": [
    "sessions",
    "dirs"
  ],
  "confirmBeforeClear": true,
  "autoCompactThreshold": null,
  "lastProjectPath": null,
  "recentProjects": [],
  "savedTabs": [],
  "activeTabId": null,
  "maxContextTokens": null,
  "notifyOnComplete": false,
  "playSoundOnComplete": false,
  "headerDisplayItems": [
    "context",
    "model"
  ],
  "defaultShell": "powershell",
  "wslDistro": "",
  "showAllBranches": false,
  "externalEditor": "code",
  "externalEditorCommand": "",
  "windowVibrancy": false,
  "enableAgentTeams": false,
  "enableRemoteAccess": false,
  "remoteAccessPort": 0,
  "terminalScrollback": 1000,
  "shortcuts": {}
})";
    EXPECT_EQ(json::indented(rec::to_ordered(settings::config::default_config(std::nullopt))), expected);
    // A given shell replaces "powershell", the choice when none is given.
    EXPECT_EQ(settings::config::default_config(std::string("fish")).defaultShell, "fish");
    EXPECT_EQ(settings::config::default_config(std::string("wsl")).defaultShell, "wsl");
}

TEST(ShellConfigRecord, ReadingRules) {
    struct Case {
        const char* text;
        const char* shell;  // nullptr: unreadable
        const char* distro;
    };
    // The shell is required. The distribution may be left out and is then empty, but null is
    // refused. The array form follows the same rule: one or two elements are read, none or three
    // are not. Unknown keys are skipped, while text after the end of the object is an error.
    const Case cases[] = {
        {"{\"defaultShell\":\"wsl\"}", "wsl", ""},
        {"{\"wslDistro\":\"Ubuntu\"}", nullptr, nullptr},
        {"{\"defaultShell\":\"wsl\",\"wslDistro\":null}", nullptr, nullptr},
        {"{\"defaultShell\":5}", nullptr, nullptr},
        {"[\"wsl\",\"Ubuntu\"]", "wsl", "Ubuntu"},
        {"[\"cmd\"]", "cmd", ""},
        {"[]", nullptr, nullptr},
        {"[\"a\",\"b\",\"c\"]", nullptr, nullptr},
        {"{\"defaultShell\":\"cmd\",\"extra\":[1]}", "cmd", ""},
        {"{\"defaultShell\":\"cmd\"} x", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto r = rec::from_text<ShellConfig>(c.text);
        // A null shell marks text that must fail, so there is no record to compare and the loop
        // goes on.
        if (c.shell == nullptr) {
            EXPECT_FALSE(r.ok()) << c.text;
            continue;
        }
        // Stops the test on a failed read, because the lines below look into the record.
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
        EXPECT_EQ(r->defaultShell, c.shell);
        EXPECT_EQ(r->wslDistro, c.distro);
    }
    // With no elements the missing place is 0, and column 2 is the closing bracket.
    EXPECT_EQ(rec::from_text<ShellConfig>("[]").error(),
              "invalid length 0, expected struct ShellConfig with 2 elements at line 1 column 2");
    EXPECT_EQ(json::indented(rec::to_ordered(ShellConfig{"cmd", ""})),
              "{\n  \"defaultShell\": \"cmd\",\n  \"wslDistro\": \"\"\n}");
}

TEST(RemoteAutoStart, PortRules) {
    Config c = settings::config::default_config(std::nullopt);
    // Off by default, so nothing starts until the setting is turned on.
    EXPECT_FALSE(settings::config::remote_auto_start(c).start);
    c.enableRemoteAccess = true;
    EXPECT_TRUE(settings::config::remote_auto_start(c).start);
    // The default port 0 is passed on as no port at all, and it still starts.
    EXPECT_FALSE(settings::config::remote_auto_start(c).port.has_value());
    // The largest number that fits 16 bits is accepted unchanged.
    c.remoteAccessPort = 65535;
    EXPECT_EQ(settings::config::remote_auto_start(c).port, std::optional<uint16_t>(65535));
    // Beyond 16 bits the port is not cut down to another port: it does not start, and says why.
    c.remoteAccessPort = 65536 + 8080;
    auto a = settings::config::remote_auto_start(c);
    EXPECT_FALSE(a.start);
    // The reason names the number as it was set: 65536 + 8080 is 73616, while its low 16 bits
    // alone would be 8080.
    EXPECT_NE(a.refusal.find("73616"), std::string::npos);
}

}  // namespace
