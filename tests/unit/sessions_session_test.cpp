// One session by id: last message, resume, delete (with the index rewrite).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "commands/sessions/sessions.hpp"
#include "commands/sessions/store.hpp"
#include "kill_steps.hpp"
#include "link_racer.hpp"
#include "sessions_fixture.hpp"
#include "support/file_read.hpp"

using namespace marnel;
using namespace marnel::sessions;
using namespace marnel::fixtures;

namespace {

class SessionTest : public SessionStoreTest {
protected:
    std::string read(const fs::path& p) {
        auto r = read_file(p, 1u << 30);
        return r ? *r : std::string("<missing>");
    }
};

TEST_F(SessionTest, LastMessage) {
    home.session("-a", "s", "p", std::nullopt, "  first folder  ");
    EXPECT_EQ(*get_last_message("s"), "first folder");
    EXPECT_EQ(*get_last_message("missing"), std::nullopt);
    for (const char* bad : {"", ".", "..", "a/b", "..\\-a\\s", "c:s"})
        EXPECT_EQ(*get_last_message(bad), std::nullopt) << bad;

    // Only the last 100 lines are read.
    std::vector<std::string> lines = {line::assistant("t", line::text_blocks({"too early"}))};
    for (int i = 0; i < 100; ++i) lines.push_back(line::user("t", "q"));
    home.file("-a", "t.jsonl", lines);
    EXPECT_EQ(*get_last_message("t"), std::nullopt);

    // A small transcript must be UTF-8; a large one is read lossily.
    home.file("-a", "bad.jsonl", {"\xff", line::assistant("b", line::text_blocks({"x"}))});
    auto bad = get_last_message("bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
    home.file("-a", "big.jsonl", {std::string(70000, 'x') + "\xff", line::assistant("b", line::text_blocks({"big"}))});
    EXPECT_EQ(*get_last_message("big"), "big");

    fs::remove_all(home.projects());
    EXPECT_EQ(*get_last_message("s"), std::nullopt);
}

TEST_F(SessionTest, Resume) {
    home.index("a", "/a", Json::array({index_entry("s", std::nullopt, std::nullopt, std::nullopt, "C:\\work\\app")}));
    home.raw_index("b", "not json");
    home.session("c", "orphan", "p");  // a transcript without an index entry
    auto r = resume_session("s");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::compact(rec::to_ordered(*r)),
              R"({"sessionId":"s","projectPath":"C:/work/app","args":["--resume","s"]})");
    EXPECT_EQ(resume_session("orphan")->projectPath, std::nullopt);
    EXPECT_EQ(resume_session("orphan")->args, (std::vector<std::string>{"--resume", "orphan"}));
    fs::remove_all(home.projects());
    EXPECT_EQ(resume_session("s")->projectPath, std::nullopt);
}

TEST_F(SessionTest, DeleteRewritesTheIndex) {
    // Listed twice, with a member the store does not know, and keys out of order.
    home.raw_index("a", R"({"version":1,"originalPath":"/a","zeta":{"b":1,"a":[]},"entries":[)"
                        R"({"sessionId":"s","fullPath":"x"},{"sessionId":"keep","fullPath":"y"},{"sessionId":"s"},)"
                        R"({"sessionId":5},{"other":true}]})");
    home.session("a", "s", "p");
    home.session("a", "keep", "p");
    ASSERT_TRUE(delete_session("s"));
    EXPECT_FALSE(fs::exists(home.projects() / "a" / "s.jsonl"));
    EXPECT_TRUE(fs::exists(home.projects() / "a" / "keep.jsonl"));
    EXPECT_EQ(read(home.projects() / "a" / "sessions-index.json"),
              "{\n  \"entries\": [\n    {\n      \"fullPath\": \"y\",\n      \"sessionId\": \"keep\"\n    },\n    {\n"
              "      \"sessionId\": 5\n    },\n    {\n      \"other\": true\n    }\n  ],\n  \"originalPath\": \"/a\",\n"
              "  \"version\": 1,\n  \"zeta\": {\n    \"a\": [],\n    \"b\": 1\n  }\n}");
    // No temporary file is left behind.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(home.projects() / "a")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST_F(SessionTest, ADeletionKilledAtAnyStepIsFinishedByTheNextOne) {
    // Killed after the transcript went, the index entry stays: no listing shows the session,
    // and the next deletion of the id removes the entry; killed before, it is all still there.
    const fs::path folder = home.projects() / "a", transcript = folder / "s.jsonl";
    auto steps = testkit::kill_at_every_step(
        [&] {
            home.index("a", "/a",
                       Json::array({index_entry("s", "S", std::nullopt), index_entry("keep", "K", std::nullopt)}));
            home.session("a", "s", "p");
            home.session("a", "keep", "p");
        },
        [] { (void)delete_session("s"); },
        [&](const std::string&) {
            auto listed = get_sessions(std::nullopt);
            ASSERT_TRUE(listed);
            for (const auto& row : *listed) EXPECT_TRUE(row.id != "s" || fs::exists(transcript));
            (void)delete_session("s");
            EXPECT_FALSE(fs::exists(transcript));
            EXPECT_EQ(read(folder / "sessions-index.json").find("\"s\""), std::string::npos);
            EXPECT_NE(read(folder / "sessions-index.json").find("\"keep\""), std::string::npos);
            EXPECT_TRUE(fs::exists(folder / "keep.jsonl"));
            // A write killed between its two last steps leaves its temporary file under the name
            // that the next writes into the folder, and the app's start, clear.
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string name = e.path().filename().string();
                EXPECT_TRUE(name == "keep.jsonl" || name == "sessions-index.json" ||
                            name.find(".marnel-tmp-") != std::string::npos)
                    << name;
            }
        });
    EXPECT_NE(std::find(steps.begin(), steps.end(), "transcript removed, index entry not yet"), steps.end());
}

TEST_F(SessionTest, ADeletionKilledAtAnyStepIsFinishedByWhicheverCallReadsAnIndexNext) {
    // Killed once the transcript went, the index entry is left; the next call that reads an
    // index, whichever it is, answers as a whole deletion would have left things and leaves the
    // index so: a resume of the id no longer answers the project of a session that is gone.
    const fs::path folder = home.projects() / "a", transcript = folder / "s.jsonl";
    auto index_holds_s = [&] { return read(folder / "sessions-index.json").find("\"s\"") != std::string::npos; };
    const std::pair<const char*, std::function<void()>> readers[] = {
        {"resume_session",
         [&] {
             auto r = resume_session("s");
             ASSERT_TRUE(r);
             EXPECT_EQ(r->projectPath.has_value(), fs::exists(transcript));
         }},
        {"get_sessions", [] { ASSERT_TRUE(get_sessions(std::nullopt)); }},
        {"get_sessions of the project", [] { ASSERT_TRUE(get_sessions("/a")); }},
        {"search_sessions", [] { ASSERT_TRUE(search_sessions("p", 20, [](const SessionSearchResult&) {})); }},
        {"delete_session of another id", [] { ASSERT_TRUE(delete_session("other")); }},
    };
    for (const auto& [name, next_call] : readers) {
        SCOPED_TRACE(std::string("then ") + name);
        testkit::kill_at_every_step(
            [&] {
                fs::remove_all(home_dir() / ".marnel");
                home.index("a", "/a",
                           Json::array({index_entry("s", "S", std::nullopt, std::nullopt, "/a"),
                                        index_entry("other", "O", std::nullopt, std::nullopt, "/a")}));
                home.session("a", "s", "p");
                home.session("a", "other", "p");
            },
            [] { (void)delete_session("s"); },
            [&](const std::string&) {
                next_call();
                EXPECT_EQ(index_holds_s(), fs::exists(transcript));
                const fs::path records = home_dir() / ".marnel" / "deleting";
                EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));
            });
    }
}

TEST_F(SessionTest, DeleteWritesThroughALinkedIndexAndKeepsExactNumbers) {
    home.raw_index("a", R"({"version":1,"originalPath":"/a","stamp":123456789012345678901234567890,)"
                        R"("entries":[{"sessionId":"s"},{"sessionId":"keep","fileMtime":1.50}]})");
    home.session("a", "s", "p");
    fs::path index = home.projects() / "a" / "sessions-index.json";
    fs::path kept = home.projects().parent_path() / "elsewhere.json";
    fs::rename(index, kept);
    fs::create_symlink(kept, index);
    ASSERT_TRUE(delete_session("s"));
    EXPECT_TRUE(fs::is_symlink(index));
    std::string text = read(kept);
    EXPECT_EQ(text.find("\"s\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"fileMtime\": 1.50"), std::string::npos) << text;
    EXPECT_NE(text.find("\"stamp\": 123456789012345678901234567890"), std::string::npos) << text;
}

TEST_F(SessionTest, AProjectFolderSwappedForALinkNeverLeadsTheDeletionOutside) {
    // Another process exchanges the project folder with a link to a folder outside the store
    // that holds a transcript of the same name, over and over while the session is deleted and
    // written again: the outside transcript survives every call.
    home.session("a", "s", "p");
    const fs::path outside = home.projects().parent_path() / "outside";
    fs::create_directories(outside);
    fs::copy_file(home.projects() / "a" / "s.jsonl", outside / "s.jsonl");
    fs::create_directory_symlink(outside, home.projects() / "a-link");
    int reached_outside_at = 0;
    long deleted = 0;
    {
        testkit::ExchangeRacer racer(home.projects() / "a", home.projects() / "a-link");
        for (int call = 1; call <= 200 && reached_outside_at == 0; ++call) {
            racer.resume();
            deleted += static_cast<bool>(delete_session("s"));
            racer.pause();
            if (!fs::exists(outside / "s.jsonl")) reached_outside_at = call;
            if (!fs::exists(home.projects() / "a" / "s.jsonl")) home.session("a", "s", "p");
        }
    }
    EXPECT_EQ(reached_outside_at, 0) << "the outside transcript was deleted at call " << reached_outside_at;
    EXPECT_GT(deleted, 0) << "no call deleted the session";
}

TEST_F(SessionTest, AProjectFolderSwappedForALinkNeverLeadsTheIndexEditOutside) {
    // The same exchange, with an index outside the store that lists the session: the index
    // edited is the one of the folder the transcript was removed from, and the outside one keeps
    // its text through every call.
    const std::string listed = R"({"entries":[{"sessionId":"s"},{"sessionId":"other"}]})";
    home.raw_index("a", listed);
    home.session("a", "s", "p");
    const fs::path outside = home.projects().parent_path() / "outside";
    fs::create_directories(outside);
    write_bytes(outside / "sessions-index.json", listed);
    fs::create_directory_symlink(outside, home.projects() / "a-link");
    int outside_edits = 0, own_edits = 0;
    {
        testkit::ExchangeRacer racer(home.projects() / "a", home.projects() / "a-link");
        for (int call = 1; call <= 200; ++call) {
            racer.resume();
            (void)delete_session("s");
            racer.pause();
            if (read(outside / "sessions-index.json") != listed) {
                ++outside_edits;
                write_bytes(outside / "sessions-index.json", listed);
            }
            if (read(home.projects() / "a" / "sessions-index.json") != listed) {
                ++own_edits;
                home.raw_index("a", listed);
            }
            if (!fs::exists(home.projects() / "a" / "s.jsonl")) home.session("a", "s", "p");
        }
        std::cerr << racer.swaps() << " swaps\n";
    }
    EXPECT_EQ(outside_edits, 0) << "of 200 calls, " << outside_edits << " edited the outside index";
    EXPECT_GT(own_edits, 0) << "no call edited the project folder's index";
}

TEST_F(SessionTest, DeleteEdgeCases) {
    home.session("a", "s", "p");  // no index
    home.raw_index("b", "{broken");
    home.session("b", "t", "p");
    home.raw_index("c", R"({"entries":{}})");
    home.session("c", "u", "p");
    home.index("d", "/d", Json::array());
    home.session("d", "v", "p");
    home.session("e", "v", "p");  // the same id in a later folder stays

    EXPECT_TRUE(delete_session("s"));
    EXPECT_FALSE(fs::exists(home.projects() / "a" / "sessions-index.json"));
    EXPECT_TRUE(delete_session("t"));
    EXPECT_EQ(read(home.projects() / "b" / "sessions-index.json"), "{broken");
    EXPECT_TRUE(delete_session("u"));
    EXPECT_EQ(read(home.projects() / "c" / "sessions-index.json"), R"({"entries":{}})");

    std::vector<fs::path> v_files;
    for (const auto& e : fs::directory_iterator(home.projects()))
        if (fs::exists(e.path() / "v.jsonl")) v_files.push_back(e.path());
    ASSERT_EQ(v_files.size(), 2u);
    EXPECT_TRUE(delete_session("v"));
    EXPECT_FALSE(fs::exists(v_files[0] / "v.jsonl"));
    EXPECT_TRUE(fs::exists(v_files[1] / "v.jsonl"));

    auto gone = delete_session("nothing");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Session not found: nothing");
    // Ids that would reach outside the project folders name no session.
    home.file("", "x.jsonl", {"{}"});
    for (const char* bad : {"../x", "..", "a\\b", "c:x"}) {
        auto r = delete_session(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Session not found: ") + bad);
    }
    EXPECT_TRUE(fs::exists(home.projects() / "x.jsonl"));
    fs::remove_all(home.projects());
    EXPECT_EQ(delete_session("s").error(), "No sessions found");
}

// An index larger than the agent's files are read up to (sparse, so it costs no disk) may hold
// what the agent knows of every session beside it: each command that would answer from it names
// the file and its size instead of listing its sessions untitled, finding none, or deleting a
// transcript and leaving its entry.
TEST_F(SessionTest, AnIndexPastTheLimitIsAnErrorThatNamesItNeverASessionWithoutIt) {
    home.session("-home-me-app", "s", "the first prompt");
    home.session("-elsewhere", "other", "a prompt of another project");
    const fs::path index = home.folder("-home-me-app") / "sessions-index.json";
    write_bytes(index, "");
    const uint64_t size = kIndexFileLimit + 1;
    ASSERT_EQ(::truncate(index.c_str(), static_cast<off_t>(size)), 0);
    const std::string named =
        "File is too large: " + index.string() + " (" + std::to_string(size) + " bytes, the limit is 1073741824 bytes)";
    auto error_of = [](const auto& r) { return r ? std::string("answered") : r.error(); };

    EXPECT_EQ(error_of(get_sessions(std::string("/home/me/app"))), named);
    EXPECT_EQ(error_of(get_sessions(std::nullopt)), named);
    std::vector<std::string> found;
    try {
        Status searched =
            search_sessions(std::nullopt, 20, [&](const SessionSearchResult& r) { found.push_back(r.id); });
        EXPECT_EQ(error_of(searched), named);
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), named);
    }
    EXPECT_EQ(error_of(resume_session("s")), named);
    EXPECT_EQ(error_of(delete_session("s")), named);
    EXPECT_TRUE(fs::exists(home.projects() / "-home-me-app" / "s.jsonl"));
    EXPECT_EQ(fs::file_size(index), size);
    // Unread, the index may name any project as its own: another project's listing cannot tell
    // either, and lists once that folder holds no session it could show.
    EXPECT_EQ(error_of(get_sessions(std::string("/elsewhere"))), named);
    fs::remove(home.projects() / "-home-me-app" / "s.jsonl");
    auto other = get_sessions(std::string("/elsewhere"));
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(other->size(), 1u);
    EXPECT_EQ((*other)[0].id, "other");
}

}  // namespace
