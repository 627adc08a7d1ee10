// File watches of the remote client: what a change sends for the bridge's two files and for
// any other file, and the watch map's watchers.
#include "remote/watches.hpp"

#include <gtest/gtest.h>

#include "hookbridge_home.hpp"
#include "link_racer.hpp"

using namespace marnel;
using namespace marnel::remote;
using namespace std::chrono_literals;
using json::Value;
namespace fs = std::filesystem;

namespace {

class RemoteWatches : public marnel::testing::TempHome {
protected:
    fs::path status() const { return data() / "status-data.json"; }
    std::string s(const fs::path& p) const { return p.string(); }
};

TEST_F(RemoteWatches, TheEventFileGivesItsEventsAndIsEmptied) {
    struct Case {
        std::string text;
        const char* want;  // JSON of the data, or nullptr for none
        bool emptied;
    };
    const Case cases[] = {
        {"{\"hook_event_name\":\"Stop\",\"session_id\":\"a\"}\n{\"hook_event_name\":\"Stop\",\"session_id\":\"b\"}\n",
         R"([{"hook_event_name":"Stop","session_id":"a"},{"hook_event_name":"Stop","session_id":"b"}])", true},
        {"{\"a\":1}{\"a\":2}", R"([{"a":1},{"a":2}])", true},
        {"\xEF\xBB\xBF{\"a\":1}\n", R"([{"a":1}])", true},
        {" \n\t", nullptr, false},
        {"\xEF\xBB\xBF", nullptr, false},
        {"not json\n{broken\n", nullptr, true},
    };
    for (const auto& c : cases) {
        write(events(), c.text);
        auto got = read_watched_file(s(events()));
        if (c.want) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, Value::parse(c.want)) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
        EXPECT_EQ(read(events()).empty(), c.emptied || c.text.empty()) << c.text;
    }
}

TEST_F(RemoteWatches, TheStatusFileGivesItsDocument) {
    const std::pair<std::string, const char*> cases[] = {
        {"{\"a\":1}", R"({"a":1})"},
        {"{\"a\":1}\n{\"a\":", R"({"a":1})"},
        {"null", "null"},
        {"", nullptr},
        {"{\"a\":", nullptr},
        {"\xff\xfe", nullptr},
    };
    for (const auto& [text, want] : cases) {
        write(status(), text);
        auto got = read_watched_file(s(status()));
        if (want) {
            ASSERT_TRUE(got) << text;
            EXPECT_EQ(*got, Value::parse(want)) << text;
        } else {
            EXPECT_FALSE(got) << text;
        }
        EXPECT_EQ(read(status()), text) << "the status file is never written";
    }
}

// Only the bridge's own files in the data folder are read (and the event file emptied): a file
// of the same name elsewhere, or the bridge file made a link to another file, gives a bare notice.
TEST_F(RemoteWatches, OtherFilesAreNeitherReadNorEmptied) {
    const std::string event = "{\"hook_event_name\":\"Stop\",\"session_id\":\"a\"}\n";
    fs::path elsewhere = root_ / "other" / "session-event.json";
    write(elsewhere, event);
    write(root_ / "other" / "status-data.json", "{\"a\":1}");
    EXPECT_FALSE(read_watched_file(s(elsewhere)));
    EXPECT_EQ(read(elsewhere), event);
    EXPECT_FALSE(read_watched_file(s(root_ / "other" / "status-data.json")));
    EXPECT_EQ(bridge_file_of(s(root_ / "other" / "notes.txt")), BridgeFile::None);

    // The bridge's own file reached through another spelling of its path still counts.
    write(events(), event);
    EXPECT_EQ(bridge_file_of(s(home / ".marnel" / "." / "session-event.json")), BridgeFile::Events);

    fs::remove(events());
    fs::create_symlink(elsewhere, events());
    EXPECT_EQ(bridge_file_of(s(events())), BridgeFile::None);
    EXPECT_FALSE(read_watched_file(s(events())));
    EXPECT_EQ(read(elsewhere), event);
}

struct Watched {
    std::pair<FileBroadcast::Sender, FileBroadcast::Receiver> ch = FileBroadcast::channel(kFileBroadcastCapacity);
    WatchMap map;

    // The next item of the watch, skipping those of others; none within the limit.
    std::optional<FileChangeEvent> next(const std::string& id, std::chrono::milliseconds limit = 120s) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = until - std::chrono::steady_clock::now();
            if (left <= 0s) return std::nullopt;
            auto r = ch.second.recv_for(left);
            if (r.is_item() && r.item->watch_id == id) return r.item;
            if (r.is_empty() || r.is_closed()) return std::nullopt;
        }
    }
};

TEST_F(RemoteWatches, AWatchReportsChangesInItsFolderUntilStopped) {
    Watched w;
    fs::path other = root_ / "notes" / "todo.txt";
    write(other, "x");
    w.map.start("st", s(status()), w.ch.first);  // the missing bridge file is made
    EXPECT_EQ(read(status()), "");
    w.map.start("o", s(other), w.ch.first);
    w.map.start("nowhere", s(root_ / "missing-folder" / "f.txt"), w.ch.first);
    EXPECT_FALSE(fs::exists(root_ / "missing-folder")) << "only the bridge's files are made";
    EXPECT_EQ(w.map.size(), 2u);

    write(status(), "{\"cost\":2}");
    auto e = w.next("st");
    ASSERT_TRUE(e);
    while (e && !e->data) e = w.next("st");  // the truncation may come first
    ASSERT_TRUE(e);
    EXPECT_EQ(*e->data, Value::parse(R"({"cost":2})"));

    write(root_ / "notes" / "new.txt", "y");
    e = w.next("o");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->data);

    w.map.start("o", s(status()), w.ch.first);  // replaces the watch of the same id
    w.map.stop("st");
    w.map.stop("unknown");
    EXPECT_EQ(w.map.size(), 1u);
    w.map.stop_all();
    EXPECT_EQ(w.map.size(), 0u);
    while (w.ch.second.try_recv().is_item()) {
    }
    write(status(), "{\"cost\":3}");
    write(root_ / "notes" / "later.txt", "z");
    EXPECT_FALSE(w.next("st", 300ms));
    EXPECT_FALSE(w.next("o", 300ms));
}

TEST_F(RemoteWatches, AMissingBridgeFileIsMadeInTheDataFolderWhereverThePathLeadsLater) {
    // The client names the status file through a link of its own into the data folder; another
    // process swaps the folder holding that link for a link to one outside and back while
    // watches start. The missing file is made in the data folder or not at all, never where the
    // client's path leads a moment after it was checked.
    fs::create_directories(data());
    fs::create_directories(root_ / "via");
    fs::create_directory_symlink(data(), root_ / "via" / "alias");
    fs::create_directories(root_ / "outside" / "alias");
    const fs::path stray = root_ / "outside" / "alias" / "status-data.json";
    const std::string named = s(root_ / "via" / "alias" / "status-data.json");
    Watched w;
    int reached_outside_at = 0;
    long made = 0;
    {
        testkit::LinkRacer racer(root_ / "via", root_ / "outside");
        for (int call = 1; call <= 2000 && reached_outside_at == 0; ++call) {
            std::error_code ec;
            fs::remove(status(), ec);
            racer.begin_call();
            w.map.start("st", named, w.ch.first);
            ASSERT_TRUE(racer.await_round());
            if (fs::exists(stray)) reached_outside_at = call;
            if (fs::exists(status())) ++made;
        }
        racer.stop();
        w.map.stop_all();
        std::cerr << made << " made, " << racer.swaps() << " swaps\n";
    }
    EXPECT_EQ(reached_outside_at, 0) << "made outside at call " << reached_outside_at;
    EXPECT_GT(made, 0);
}

TEST_F(RemoteWatches, AtMostSixtyFourWatches) {
    Watched w;
    write(root_ / "f" / "x", "");
    for (int i = 0; i < 70; ++i) w.map.start("w" + std::to_string(i), s(root_ / "f" / "x"), w.ch.first);
    EXPECT_EQ(w.map.size(), kMaxWatches);
    w.map.start("w3", s(root_ / "f" / "x"), w.ch.first);  // replacing one is still allowed
    EXPECT_EQ(w.map.size(), kMaxWatches);
}

}  // namespace
