// The page's file access through the platform-call router as the page reaches it: it refuses
// what the permission list does not name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "app/page_router.hpp"
#include "app/page_services.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::app;
using json::Value;
namespace fs = std::filesystem;

namespace {

class NoPage : public PageLink {
public:
    void emit(std::string_view, const std::string&) override {}
    std::shared_ptr<Channel> channel(uint64_t) override { return nullptr; }
};

struct Services {
    PageServices svc;
    NoPage page;

    // Makes the call; the router has taken it in when this returns.
    std::future<Result<std::string>> start(const std::string& service, Value args, const std::string& window = "main") {
        auto p = std::make_shared<std::promise<Result<std::string>>>();
        auto f = p->get_future();
        PlatformCall c;
        c.window = window;
        c.service = service;
        c.args = std::move(args);
        c.answer = [p](Result<std::string> r) { p->set_value(std::move(r)); };
        route_platform_call(svc, page, std::move(c));
        return f;
    }
    // The answer: its value, or its error text as a Value string under "error".
    static Value answer(std::future<Result<std::string>> f) {
        // A last guard only: every call is answered once its work is done.
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Value{{"error", "no answer"}};
        auto r = f.get();
        if (!r) return Value{{"error", r.error()}};
        return Value::parse(*r);
    }
    Value call(const std::string& service, Value args = Value::object(), const std::string& window = "main") {
        return answer(start(service, std::move(args), window));
    }
};

std::string bytes_of(const Value& v) {
    std::string s;
    if (!v.is_array()) return "<not bytes: " + v.dump() + ">";
    for (const auto& b : v) s.push_back(static_cast<char>(b.get<int>()));
    return s;
}

}  // namespace

TEST(PageFiles, ReadWriteAndRemoveInsideTheirTrees) {
    testkit::TempHome home;
    const std::string h = home.path().string();
    home.write(".claude/settings.json", "{\"a\":1}");
    home.write(".claude/skills/demo/SKILL.md", "x");
    Services s;
    EXPECT_EQ(bytes_of(s.call("fs.read", {{"path", h + "/.claude/settings.json"}})), "{\"a\":1}");
    EXPECT_EQ(s.call("fs.write", {{"path", h + "/.claude/notes.txt"}, {"data", "hello"}}), Value());
    EXPECT_EQ(testkit::slurp(home.path() / ".claude/notes.txt"), "hello");
    EXPECT_EQ(s.call("fs.write", {{"path", h + "/.claude/raw.bin"}, {"data", {0u, 255u, 10u}}}), Value());
    EXPECT_EQ(testkit::slurp(home.path() / ".claude/raw.bin"), std::string("\0\xff\n", 3));
    // A folder holding something goes only when asked for recursively.
    EXPECT_EQ(s.call("fs.remove", {{"path", h + "/.claude/skills/demo"}})["error"], "Directory not empty (os error 39)");
    EXPECT_EQ(s.call("fs.remove", {{"path", h + "/.claude/skills/demo"}, {"recursive", true}}), Value());
    EXPECT_FALSE(fs::exists(home.path() / ".claude/skills/demo"));
}

TEST(PageFiles, RefusesEveryPathOutsideItsOperationsTrees) {
    testkit::TempHome home;
    const std::string h = home.path().string();
    home.write("outside/secret", "s3cret");
    home.write(".claude/settings.json", "{}");
    home.write(".marnel/config.powershell.json", "{}");
    fs::create_directories(home.path() / ".claude/skills");
    fs::create_symlink(home.path() / "outside", home.path() / ".claude/escape");
    fs::create_symlink(home.path() / "outside", home.path() / ".claude/skills/linked");
    fs::create_symlink(home.path() / "outside/new-file", home.path() / ".claude/dangling");
    struct Case {
        const char* service;
        std::string path;
    } cases[] = {
        {"fs.read", h + "/outside/secret"},
        {"fs.read", h + "/.claude/../outside/secret"},      // ".." out of the tree
        {"fs.read", h + "/.claude/escape/secret"},          // a link inside the tree leads out
        {"fs.read", ".claude/settings.json"},               // relative
        {"fs.read", h + "/.claude/settings.json" + std::string(1, '\0') + "x"},
        {"fs.write", h + "/.claude/escape/secret"},
        {"fs.write", h + "/.claude/dangling"},             // would create a file outside
        {"fs.write", h + "/.claude"},                      // the tree itself is not inside it
        {"fs.remove", h + "/.claude/settings.json"},       // only skills may be removed
        {"fs.remove", h + "/.marnel/config.powershell.json"},
        {"fs.remove", h + "/.claude/skills"},
        {"fs.remove", h + "/.claude/skills/linked"},       // leads out of the skills
        {"fs.remove", h + "/.claude/skills/../settings.json"},
        // Operations without a path list of their own reach nothing.
        {"fs.exists", h + "/.claude/settings.json"},
        {"fs.read_dir", h + "/.claude"},
        {"fs.read_text_file", h + "/.claude/settings.json"},
        {"fs.mkdir", h + "/.claude/new"},
    };
    for (const auto& c : cases) {
        Services s;
        Value args{{"path", c.path}, {"data", "overwritten"}, {"recursive", true}};
        EXPECT_EQ(s.call(c.service, args)["error"], "forbidden path: " + c.path) << c.service << " " << c.path;
    }
    // Folded as written, a path through a link and back reaches a place inside the tree, not
    // where the system would take the text: "escape/.." names the tree, not the link's parent.
    Services s;
    EXPECT_EQ(s.call("fs.read", {{"path", h + "/.claude/escape/../outside/secret"}})["error"],
              "No such file or directory (os error 2)");
    EXPECT_EQ(testkit::slurp(home.path() / "outside/secret"), "s3cret");
    EXPECT_FALSE(fs::exists(home.path() / "outside/new-file"));
    EXPECT_EQ(testkit::slurp(home.path() / ".claude/settings.json"), "{}");
    EXPECT_TRUE(fs::exists(home.path() / ".marnel/config.powershell.json"));
    EXPECT_TRUE(fs::is_symlink(home.path() / ".claude/skills/linked"));
}

TEST(PageFiles, RemovingASkillNeverFollowsALinkInsideIt) {
    testkit::TempHome home;
    const std::string h = home.path().string();
    home.write("outside/keep", "k");
    home.write(".claude/skills/demo/SKILL.md", "x");
    fs::create_symlink(home.path() / "outside", home.path() / ".claude/skills/demo/refs");
    Services s;
    EXPECT_EQ(s.call("fs.remove", {{"path", h + "/.claude/skills/demo"}, {"recursive", true}}), Value());
    EXPECT_FALSE(fs::exists(home.path() / ".claude/skills/demo"));
    EXPECT_EQ(testkit::slurp(home.path() / "outside/keep"), "k");
}
