/*
 * Checks that sj::edit changes one key of a JSON file shared with other programs without harming
 * the rest. An edit reads and parses the file, hands the document to a callback, and writes it
 * back sorted and indented; if the file changed meanwhile, the callback runs again on the new
 * content. Failures in reading, parsing or writing leave the file's bytes alone. Child processes
 * provide real competition for the lock, which is held on the containing folder.
 */
#include "support/shared_json.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "hookbridge_home.hpp"

namespace fs = std::filesystem;
namespace sj = marnel::shared_json;
using marnel::Result;
using marnel::json::Value;

namespace {

class SharedJson : public marnel::testing::TempHome {
protected:
    // The file sits directly in the temporary home, which makes home the folder whose lock an edit
    // needs; the lock test below relies on that.
    fs::path file() const { return home / "shared.json"; }
};

// Adapts the status of Document::set to the Result<bool> the edit callbacks return, passing a
// refusal on with its error text.
Result<bool> set_key(sj::Document& doc, const std::string& key, const Value& v) {
    if (auto s = doc.set({key}, v); !s) return std::move(s).take_error();
    return true;
}

TEST_F(SharedJson, UntouchedValuesKeepTheirDigitsAndTheFileComesOutSortedAndIndented) {
    write(file(),
          R"({"zeta": {"big": 123456789012345678901234567890, "neg": -98765432109876543210},)"
          R"( "list": [1.50, 1.0e+2, -0.0, 2E-3, 0.1000000000000000055511151231257827, 1e400, -1E+999, 1e-999],)"
          R"( "alpha": "caf\u00e9\n"})");
    ASSERT_TRUE(sj::edit(file(), {}, [](sj::Document& d) { return set_key(d, "mine", Value{{"n", 1.5}}); }));
    EXPECT_EQ(read(file()),
              "{\n"
              "  \"alpha\": \"caf\xC3\xA9\\n\",\n"
              "  \"list\": [\n    1.50,\n    1.0e+2,\n    -0.0,\n    2E-3,\n    0.1000000000000000055511151231257827,\n"
              "    1e400,\n    -1E+999,\n    1e-999\n  ],\n"
              "  \"mine\": {\n    \"n\": 1.5\n  },\n"
              "  \"zeta\": {\n    \"big\": 123456789012345678901234567890,\n    \"neg\": -98765432109876543210\n  }\n"
              "}");
}

// The agent's runtime writes half a surrogate pair as an escape of its own, and tells keys apart
// by their halves: "x\ud83d" and "x\uD83D" are one key, "x\ude00" and "x\ufffd" two others.
TEST_F(SharedJson, HalfPairsKeepTheirEscapesAndKeysDifferingInThemStayApart) {
    // The first and third keys are equal, so the later value 3 wins and its uppercase spelling is
    // kept. A whole pair alone, as in "p", comes out as UTF-8, but in a string that also has a
    // lone half it stays escaped.
    write(file(), R"({"x\ud83d": 1, "x\ude00": 2, "x\uD83D": 3, "x\ufffd": 4,)"
                  R"( "s": ["a\udc00\ud800b", "\ud800\ud83d\ude00", "\ud83d\\"], "p": "\ud83d\ude00"})");
    ASSERT_TRUE(sj::edit(file(), {}, [](sj::Document& d) { return set_key(d, "mine", Value(1)); }));
    EXPECT_EQ(read(file()),
              "{\n"
              "  \"mine\": 1,\n"
              "  \"p\": \"\xF0\x9F\x98\x80\",\n"
              "  \"s\": [\n    \"a\\udc00\\ud800b\",\n    \"\\ud800\\ud83d\\ude00\",\n    \"\\ud83d\\\\\"\n  ],\n"
              "  \"x\\uD83D\": 3,\n"
              "  \"x\\ude00\": 2,\n"
              "  \"x\xEF\xBF\xBD\": 4\n"
              "}");
}

TEST_F(SharedJson, SetFindAndErase) {
    sj::Document doc(marnel::json::to_node(Value::parse(R"({"a": {"b": 1}, "n": null, "s": "x", "d": 1, "d": 2})")));
    EXPECT_EQ(doc.get({"d"}), Value(2)) << "a key given twice counts with its later value";
    EXPECT_EQ(doc.find({"a", "missing"}), nullptr);
    // Looking for a key beneath a string finds nothing and is no error, whereas setting one there
    // is refused below.
    EXPECT_EQ(doc.find({"s", "x"}), nullptr);
    // The missing object "c" is created on the way to "d".
    ASSERT_TRUE(doc.set({"a", "c", "d"}, Value(true)));
    ASSERT_TRUE(doc.set({"n", "k"}, Value("v"))) << "null counts as an empty object";
    // Only null gives way to an object; making room under a string would destroy the user's value.
    auto refused = doc.set({"s", "k"}, Value(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "`s` is not a JSON object");
    EXPECT_TRUE(doc.erase({"a", "b"}));
    EXPECT_FALSE(doc.erase({"a", "b"}));
    // The refused set left "s" as it was, and the key given twice is there once.
    EXPECT_EQ(marnel::json::to_value(doc.root()),
              Value::parse(R"({"a": {"c": {"d": true}}, "n": {"k": "v"}, "s": "x", "d": 2})"));
}

TEST_F(SharedJson, AFileThatDoesNotParseOrCannotBeReadIsNeverWritten) {
    // The prefix records the stage that failed, so the cases can tell a read error from a parse
    // error without relying on the message alone.
    auto wording = [](sj::Stage st, const std::string& e) {
        return std::string(st == sj::Stage::Read ? "R: " : st == sj::Stage::Parse ? "P: " : "W: ") + e;
    };
    sj::Options opts;
    opts.wording = wording;
    // The last case is 7 + 100 + 2 = 109 bytes and is refused while being read; the other texts
    // fit, so they fail for their own reasons.
    opts.size_limit = 64;
    auto touch = [](sj::Document& d) { return set_key(d, "k", Value(1)); };
    struct Case {
        std::string text, error_start;
    };
    const Case cases[] = {
        {"{\"a\": 1,}", "P: trailing comma"},
        {"// c\n{}", "P: expected value"},
        {"\xEF\xBB\xBF{}", "P: "},
        {"{\"a\": \"\xFF\"}", "R: stream did not contain valid UTF-8"},
        {"{\"a\": \"" + std::string(100, 'x') + "\"}", "R: File is too large"},
    };
    for (const auto& c : cases) {
        write(file(), c.text);
        auto s = sj::edit(file(), opts, touch);
        ASSERT_FALSE(s) << c.text;
        EXPECT_TRUE(s.error().starts_with(c.error_start)) << s.error();
        EXPECT_EQ(read(file()), c.text);
    }
    // The same text that was refused above is now accepted, but its comment is not carried over
    // into the written file.
    opts.strip_comments = true;
    write(file(), "// c\n{}");
    EXPECT_TRUE(sj::edit(file(), opts, touch));
    EXPECT_EQ(read(file()), "{\n  \"k\": 1\n}");
}

// A change that would take the file past the size it is read up to is refused, the file left as
// it was: written, the next read would refuse the file, and all in it would seem gone. Reindented
// and sorted, a file may grow without any change that adds much.
TEST_F(SharedJson, AChangeThatWouldTakeTheFilePastItsLimitIsRefused) {
    sj::Options opts;
    opts.wording = [](sj::Stage st, const std::string& e) { return (st == sj::Stage::Write ? "W: " : "?: ") + e; };
    opts.size_limit = 40;
    const std::string compact = R"({"b":[1,2,3],"a":"x"})";  // 21 bytes
    struct Case {
        const char* what;
        std::string before;
        Value added;
        std::string error;  // empty: written
    };
    // With k set to 2 the first file comes to 22 bytes. Forty x's in quotes make it 63. The
    // compact text grows from 21 bytes to 48 by indentation alone, and the line for k with its
    // comma adds 13 more, giving 61.
    const Case cases[] = {
        {"within the limit", R"({"a":1})", Value(2), ""},
        {"the change itself", R"({"a":1})", Value(std::string(40, 'x')),
         "W: " + file().string() + " would be 63 bytes, more than the 40 bytes it is read up to"},
        {"the layout", compact, Value(nullptr),
         "W: " + file().string() + " would be 61 bytes, more than the 40 bytes it is read up to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(file(), c.before);
        auto s = sj::edit(file(), opts, [&](sj::Document& d) { return set_key(d, "k", c.added); });
        EXPECT_EQ(s ? std::string() : s.error(), c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(read(file()), c.before);
        }
    }
}

TEST_F(SharedJson, AWriteBetweenTheReadAndTheRenameIsKept) {
    write(file(), R"({"theirs": 1})");
    int runs = 0;
    ASSERT_TRUE(sj::edit(file(), {}, [&](sj::Document& d) {
        // Writing from inside the callback places the change after the edit's read and before its
        // rename. Only the first run does so, leaving the second a quiet file to finish on. A
        // callback must therefore bear being run more than once.
        if (++runs == 1) write(file(), R"({"theirs": 1, "late": 123456789012345678901234567890})");
        return set_key(d, "ours", Value(true));
    }));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(read(file()), "{\n  \"late\": 123456789012345678901234567890,\n  \"ours\": true,\n  \"theirs\": 1\n}");
}

// The file is compared with what was read byte for byte, not by its size alone.
TEST_F(SharedJson, AWriteOfTheSameSizeBetweenTheReadAndTheRenameIsKept) {
    write(file(), R"({"theirs": 1})");
    int runs = 0;
    ASSERT_TRUE(sj::edit(file(), {}, [&](sj::Document& d) {
        // Both texts are 13 bytes long, so a check of the size would miss this change and put the
        // old 1 back.
        if (++runs == 1) write(file(), R"({"theirs": 2})");
        return set_key(d, "ours", Value(true));
    }));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(read(file()), "{\n  \"ours\": true,\n  \"theirs\": 2\n}");
}

TEST_F(SharedJson, ProcessesThatEditTogetherLoseNoKey) {
    write(file(), "{}");
    constexpr int kWriters = 3, kKeys = 60;
    std::vector<pid_t> kids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "w" + std::to_string(w) + "-" + std::to_string(k);
                // Leaving through _exit keeps the child from returning into the test runner and
                // running the cleanup inherited from the parent.
                if (!sj::edit(file(), {}, [&](sj::Document& d) { return set_key(d, key, Value(k)); })) ::_exit(1);
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The keys w0-0 to w2-59 are all distinct, so 3 * 60 = 180 must remain; one edit overwriting
    // another's result would leave fewer.
    EXPECT_EQ(Value::parse(read(file())).size(), size_t(kWriters * kKeys));
}

TEST_F(SharedJson, AHolderThatKeepsTheLockMakesTheEditFailNotHang) {
    write(file(), "{}");
    int held = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Another process's hold: a lock of this process's own would not conflict after fork.
        int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
        if (::flock(fd, LOCK_EX) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(held);
    // Wait until the child holds it.
    int probe = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
    while (::flock(probe, LOCK_EX | LOCK_NB) == 0) ::flock(probe, LOCK_UN);
    ::close(probe);
    sj::Options opts;
    opts.wording = [](sj::Stage, const std::string& e) { return "W: " + e; };
    // The child never lets go by itself, so this bound is what ends the wait.
    opts.lock_wait = std::chrono::milliseconds(200);
    auto s = sj::edit(file(), opts, [](sj::Document& d) { return set_key(d, "k", Value(1)); });
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Asserted only after the child has been killed and reaped, so a failure here leaves no
    // process behind holding the lock.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "W: " + home.string() + " is locked by another process");
    EXPECT_EQ(read(file()), "{}");
}

}  // namespace

TEST_F(SharedJson, ANewFileTakesTheModeAskedForAnExistingOneKeepsItsOwn) {
    sj::Options opts;
    opts.new_file_mode = 0600;
    // A fixed umask makes the expected modes independent of the environment: 0600 passes 022
    // unchanged, and an ordinary 0666 create comes to 0644.
    const mode_t old_umask = ::umask(022);
    ASSERT_TRUE(sj::edit(file(), opts, [](sj::Document& d) { return set_key(d, "k", Value(1)); }));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ::chmod(file().c_str(), 0640);
    // The options still ask for 0600, but that applies only when the file is created; an edit must
    // not undo the 0640 its owner chose.
    ASSERT_TRUE(sj::edit(file(), opts, [](sj::Document& d) { return set_key(d, "k", Value(2)); }));
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    fs::path plain = home / "plain.json";
    ASSERT_TRUE(sj::edit(plain, {}, [](sj::Document& d) { return set_key(d, "k", Value(1)); }));
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ::umask(old_umask);
}
