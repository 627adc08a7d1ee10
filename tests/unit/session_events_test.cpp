/*
 * Checks how hook events are cut out of appended text and how they are taken from the event file
 * without losing, doubling or splitting any. The splitter is tested on plain strings; the other
 * tests work on an event file in a temporary home and play the hook themselves, through append or
 * a descriptor of their own. They then compare the session ids that come back, what remains in the
 * event file and, in places, what lies beside it. read_session_events takes the events away,
 * read_session_event only looks at the first, and clear_session_event drops them all. Tests that
 * need an immutable file or folder skip where chattr fails.
 */
#include "commands/hooks/session_events.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "hookbridge_home.hpp"

namespace fs = std::filesystem;
namespace se = marnel::hooks::session_events;

namespace {

// The extra text goes in as it stands before the closing brace, so it must bring its own leading
// comma and its own escapes.
std::string ev(const std::string& id, const std::string& extra = "") {
    return R"({"hook_event_name":"Stop","session_id":")" + id + "\"" + extra + "}";
}

// Keeps order and repeats, so one comparison shows an event that is lost, delivered twice or out
// of place.
std::vector<std::string> ids(const std::vector<se::SessionEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.session_id);
    return out;
}

TEST(SplitEventValues, CutsBetweenValuesNotInsideStrings) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> chunks;
    };
    // Chunks come without the white space around them, yet consumed must reach the end of the
    // text, since separators are used up too. A stray brace may come out as a chunk of its own, as
    // in "line ending in }{", or be dropped, as between a and b in the "{{" case; both ways the
    // events next to it survive.
    const Case cases[] = {
        {"lines", ev("a") + "\n" + ev("b") + "\n", {ev("a"), ev("b")}},
        {"CR LF and blank lines", ev("a") + "\r\n\r\n  " + ev("b") + "\r\n", {ev("a"), ev("b")}},
        {"back to back", ev("a") + ev("b"), {ev("a"), ev("b")}},
        {"white space between on one line", ev("a") + " \t" + ev("b"), {ev("a"), ev("b")}},
        {"}{ inside a string", ev("a", R"(,"message":"x}{y \"}{\" z")"), {ev("a", R"(,"message":"x}{y \"}{\" z")")}},
        {"line ending in }{", ev("a") + "{\n" + ev("b"), {ev("a"), "{", ev("b")}},
        {"line beginning with }{", "}" + ev("a"), {"}", ev("a")}},
        {"line beginning with }{{", "}{" + ev("a"), {"}", ev("a")}},
        {"an object followed by {{", ev("a") + "{" + ev("b"), {ev("a"), ev("b")}},
        {"a mark at the start of a later line",
         ev("a") + "\n\xEF\xBB\xBF" + ev("b") + "\n" + ev("c"),
         {ev("a"), "\xEF\xBB\xBF" + ev("b"), ev("c")}},
        {"garbage line", "not json {\n" + ev("a"), {"not json {", ev("a")}},
        {"Unicode white space", "\xC2\xA0" + ev("a") + "\xE2\x80\xA8", {ev("a")}},
    };
    for (const auto& c : cases) {
        // The flag true says that no more text will follow, so whatever is left at the end is
        // handed out as well.
        auto s = se::split_event_values(c.text, true);
        std::vector<std::string> got(s.chunks.begin(), s.chunks.end());
        EXPECT_EQ(got, c.chunks) << c.what;
        EXPECT_EQ(s.consumed, c.text.size()) << c.what;
    }
}

TEST(SplitEventValues, LeavesAnOpenValueAtTheEndForLater) {
    std::string text = ev("a") + "\n" + R"({"hook_event_name":"Stop","sess)";
    auto s = se::split_event_values(text, false);
    ASSERT_EQ(s.chunks.size(), 1u);
    // Consumed stops just after the line feed of the first event, so a caller can keep the rest
    // and try again once more has arrived.
    EXPECT_EQ(s.consumed, ev("a").size() + 1);
    // The same text taken as final gives the open remainder as a second chunk.
    EXPECT_EQ(se::split_event_values(text, true).chunks.size(), 2u);
    // A line without its line feed yet waits whole: what closes in it so far may be a cut-short
    // event running into a half-written one.
    std::string cut = R"({"hook_event_name":"Stop","session_id":"x","message":"a)" + ev("b", R"(,"message":"}")");
    // Dropping the last two characters ends the text at the brace inside b's message. Counted from
    // the cut-short event the quotes are out of step, so that brace looks like the end of an
    // object, although b is still being written.
    auto open = se::split_event_values(cut.substr(0, cut.size() - 2), false);
    EXPECT_TRUE(open.chunks.empty());
    EXPECT_EQ(open.consumed, 0u);
}

class SessionEvents : public marnel::testing::TempHome {};

TEST_F(SessionEvents, AnEventCutShortTakesOnlyItselfDown) {
    // A full disk cut the first hook's event off, without its line feed; the next hook's event
    // follows on the same line.
    const std::string cut = R"({"hook_event_name":"Stop","session_id":"x")";
    // Each cut leaves a scanner in a different state: between members, inside a string, inside one
    // that holds braces, after an escaped quote, after a backslash that falls on the next event's
    // brace, or after a nested object has closed while the outer one is open.
    const std::string cuts[] = {
        cut + ",",
        cut + R"(,"message":"half)",
        cut + R"(,"message":"a } { b)",
        cut + R"(,"message":"say \"hi)",
        cut + R"(,"message":"ends in a backslash \)",
        cut + R"(,"tool_input":{"command":"ls"})",
        cut + R"(,"tool_input":{"command":"ls"},"cwd":"}{)",
    };
    for (const auto& c : cuts) {
        // Event b shares its line with the fragment, while a and c stand on lines of their own;
        // all three must come back in order.
        write(events(), ev("a") + "\n" + c + ev("b") + "\n" + ev("c") + "\n");
        ::testing::internal::CaptureStderr();
        auto all = se::read_session_events();
        std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(all) << all.error();
        EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b", "c"})) << c;
        // The fragment has to be reported, not dropped in silence.
        EXPECT_NE(log.find("[read_session_events] Skipping malformed event: "), std::string::npos) << c;
    }
    // Two events after the cut, back to back, then one after white space.
    write(events(), cut + ev("b") + ev("c") + " " + ev("d") + "\n");
    ::testing::internal::CaptureStderr();
    auto all = se::read_session_events();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"b", "c", "d"}));
}

// Reading and clearing treat a missing file as no events, not as an error, and must not even
// create the data folder. Only asking for the path may do that.
TEST_F(SessionEvents, MissingFileAnswersNothingAndCreatesNothing) {
    auto all = se::read_session_events();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
    auto one = se::read_session_event();
    ASSERT_TRUE(one);
    EXPECT_FALSE(one->has_value());
    EXPECT_TRUE(se::clear_session_event());
    EXPECT_FALSE(fs::exists(events()));
    EXPECT_FALSE(fs::exists(data()));

    auto p = se::get_session_event_path();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, events().string());
    EXPECT_EQ(read(events()), "");
    // The second call finds text in the file and must leave it there, so making the file must not
    // truncate an existing one.
    append(events(), "x");
    ASSERT_TRUE(se::get_session_event_path());
    EXPECT_EQ(read(events()), "x");
}

// The file begins with a byte order mark, which must not spoil the first event for either reader.
TEST_F(SessionEvents, ReadOneLeavesTheFileReadAllEmptiesIt) {
    write(events(), "\xEF\xBB\xBF" + ev("a") + "\n" + ev("b") + "\n" + ev("c") + "\n");
    std::string before = read(events());
    auto one = se::read_session_event();
    ASSERT_TRUE(one);
    ASSERT_TRUE(one->has_value());
    EXPECT_EQ((*one)->session_id, "a");
    // Compared byte for byte, mark included: looking at one event changes nothing.
    EXPECT_EQ(read(events()), before);

    auto all = se::read_session_events();
    ASSERT_TRUE(all);
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b", "c"}));
    // The name must still exist after the take, now as an empty file.
    EXPECT_TRUE(fs::exists(events()));
    EXPECT_EQ(read(events()), "");
    EXPECT_TRUE(se::read_session_events()->empty());
    // Nothing of the taken file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
}

// An unknown key such as prompt is dropped, and a key that is absent comes out as null, just like
// message, which was null in the input. The comparison is on text, so the order of the keys counts
// too.
TEST_F(SessionEvents, AnswersTheTenKeysAndDropsTheRest) {
    write(events(), ev("a", R"(,"cwd":"/p","prompt":"hello","message":null)") + "\n");
    auto all = se::read_session_events();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(marnel::json::compact(marnel::rec::to_ordered((*all)[0])),
              R"({"hook_event_name":"Stop","session_id":"a","transcript_path":null,"source":null,"reason":null,)"
              R"("cwd":"/p","model":null,"stop_reason":null,"tool_name":null,"message":null})");
}

TEST_F(SessionEvents, MalformedEventsAreSkippedAndLoggedWithoutTheirText) {
    const std::string secret = "my secret prompt";
    // Five bad events, each for its own reason: an object as model, a number as session_id, a bare
    // string, an object left open at the end of its line, and a repeated key. The open one must
    // not swallow the lines after it.
    write(events(), ev("a", R"(,"model":{"id":"x"},"prompt":")" + secret + "\"") + "\n" +
                        R"({"hook_event_name":"Stop","session_id":5,"prompt":")" + secret + "\"}\n" + "\"" + secret +
                        "\"\n" + R"({"prompt":")" + secret + "\n" +
                        R"({"hook_event_name":"Stop","session_id":"a","session_id":"b"})" + "\n" + ev("ok") + "\n");
    ::testing::internal::CaptureStderr();
    auto all = se::read_session_events();
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(all);
    EXPECT_EQ(ids(*all), std::vector<std::string>{"ok"});
    size_t lines = 0;
    // Counts how often the prefix occurs, moving one character past each hit so that the same one
    // isn't found again.
    for (size_t p = 0; (p = log.find("[read_session_events] Skipping malformed event: ", p)) != std::string::npos; ++p)
        ++lines;
    EXPECT_EQ(lines, 5u) << log;
    // A parser's message may quote its input, and prompts must not reach the log that way.
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(read(events()), "");
}

// With no event to take, a read leaves the bytes as they are, whereas clearing empties the file
// whatever it holds.
TEST_F(SessionEvents, WhiteSpaceOnlyIsLeftAlone) {
    write(events(), "\xEF\xBB\xBF \r\n\t");
    auto all = se::read_session_events();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
    EXPECT_EQ(read(events()), "\xEF\xBB\xBF \r\n\t");
    EXPECT_TRUE(se::clear_session_event());
    EXPECT_EQ(read(events()), "");
}

TEST_F(SessionEvents, AnEventWrittenAfterTheTakeByAHookThatOpenedTheFileBeforeIsDeliveredOnce) {
    write(events(), ev("a") + "\n");
    // A hook that has opened the file but not yet written, as `cat >> file` does.
    int late = ::open(events().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(late, 0);
    // The read moves the file aside, but the late descriptor still points to that same file, so
    // what it writes lands there and not under the event file's name.
    auto first = se::read_session_events();
    ASSERT_TRUE(first);
    EXPECT_EQ(ids(*first), std::vector<std::string>{"a"});

    // Half an event, then the rest: nothing until it is whole.
    std::string b = ev("b") + "\n";
    // Ten bytes are only {"hook_eve, which must be held back without an error or a half event.
    ASSERT_EQ(::write(late, b.data(), 10), 10);
    EXPECT_TRUE(se::read_session_events()->empty());
    append(events(), ev("c") + "\n");  // a new hook writes to the new file
    ASSERT_EQ(::write(late, b.data() + 10, b.size() - 10), static_cast<ssize_t>(b.size() - 10));
    auto second = se::read_session_events();
    ASSERT_TRUE(second);
    auto got = ids(*second);
    // Event b finishes in the taken file while c sits in the new one. The order between the two
    // files isn't part of what is tested, so the ids are sorted.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"b", "c"}));

    ::close(late);
    // With the last writer gone, this read can finish with the taken file and remove it; the count
    // of one is the event file itself.
    EXPECT_TRUE(se::read_session_events()->empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1) << "taken file removed";
}

TEST_F(SessionEvents, AHookStalledMidEventOnABusyMachineIsWaitedForNotCutInTwo) {
    // A hook that took the lock, wrote part of a large event and was then held off the processor
    // for longer than a writer the lease cannot see is given: its event still arrives whole, once.
    std::string e = ev("slow", R"(,"message":")" + std::string(200000, 'x') + "\"") + "\n";
    write(events(), "");
    int hook = ::open(events().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(hook, 0);
    ASSERT_EQ(::write(hook, e.data(), 4096), 4096);
    // The first read finds a writer with the file open and an unfinished event, so it must answer
    // with no events and keep waiting.
    EXPECT_TRUE(se::read_session_events()->empty());
    std::this_thread::sleep_for(std::chrono::seconds(6));  // past that grace of five seconds
    EXPECT_TRUE(se::read_session_events()->empty()) << "half an event was taken as all there is";
    // The rest goes through the same descriptor, so both parts lie in one file and must join up
    // there.
    ASSERT_EQ(::write(hook, e.data() + 4096, e.size() - 4096), static_cast<ssize_t>(e.size() - 4096));
    ::close(hook);
    auto got = se::read_session_events();
    ASSERT_TRUE(got);
    ASSERT_EQ(ids(*got), std::vector<std::string>{"slow"});
    // The full length shows that nothing was lost or repeated where the two parts meet.
    EXPECT_EQ(got->front().message->size(), 200000u);
}

TEST_F(SessionEvents, AHookThatOpensTheTakenFileJustAfterItWasFinishedIsStillRead) {
    // A hook that looked the name up just before the take may open the file only after the
    // reader found no writer and read it whole; it then writes into the taken file.
    write(events(), ev("a") + "\n");
    EXPECT_EQ(ids(*se::read_session_events()), std::vector<std::string>{"a"});
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1) << "no name left behind";
    int late = -1;
    // This test's own taken file: the reader may still hold those of earlier tests' homes open.
    const std::string taken = (data() / ".session-event.json.taken-").string();
    // The finished file no longer has a name, so it is found among this process's own descriptors.
    // Linux shows a removed file there under its old path with a suffix, hence the comparison by
    // prefix, and opening the /proc entry opens that same file again, as a late hook's open would.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        // The error code keeps an entry that can't be read from throwing; its target is then empty
        // and doesn't match.
        std::error_code ec;
        std::string target = fs::read_symlink(fd.path(), ec).string();
        if (target.rfind(taken, 0) == 0) late = ::open(fd.path().c_str(), O_WRONLY | O_APPEND);
    }
    ASSERT_GE(late, 0) << "the finished file is no longer open";
    std::string b = ev("b") + "\n";
    ASSERT_EQ(::write(late, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    ::close(late);
    EXPECT_EQ(ids(*se::read_session_events()), std::vector<std::string>{"b"});
}

// Events cleared away must not turn up in a later read, and the file must go on taking new ones.
TEST_F(SessionEvents, ClearDropsEventsAndTheReaderSeesOnlyLaterOnes) {
    write(events(), ev("old") + "\n");
    ASSERT_TRUE(se::clear_session_event());
    EXPECT_EQ(read(events()), "");
    append(events(), ev("new") + "\n");
    EXPECT_EQ(ids(*se::read_session_events()), std::vector<std::string>{"new"});
}

TEST_F(SessionEvents, ABadByteSpoilsOnlyItsOwnEvent) {
    // One byte that is not UTF-8 inside an event's text, one outside any string.
    write(events(), ev("a") + "\n" + ev("b", ",\"message\":\"x\xFFy\"") + "\n{\xFF}\n" + ev("c") + "\n");
    ::testing::internal::CaptureStderr();
    auto all = se::read_session_events();
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b", "c"}));
    // The byte FF sits inside a string, so it becomes the replacement character U+FFFD, written EF
    // BF BD, and the event is kept. In {FF} it stands outside any string, so that line can't be
    // parsed and is logged.
    EXPECT_EQ((*all)[1].message, "x\xEF\xBF\xBDy");
    EXPECT_NE(log.find("[read_session_events] Skipping malformed event: "), std::string::npos) << log;
    EXPECT_EQ(read(events()), "");
    append(events(), ev("d") + "\n");
    EXPECT_EQ(ids(*se::read_session_events()), std::vector<std::string>{"d"});

    // The single-event reader keeps to whole files of UTF-8.
    write(events(), ev("a") + "\xFF\n");
    auto one = se::read_session_event();
    ASSERT_FALSE(one);
    EXPECT_TRUE(one.error().starts_with("Failed to read session event: "));
    // The first event has a wrong type. The single-event reader reports that and doesn't move on
    // to the sound event b.
    write(events(), "{\"hook_event_name\":1}\n" + ev("b"));
    one = se::read_session_event();
    ASSERT_FALSE(one);
    EXPECT_TRUE(one.error().starts_with("Failed to parse session event: invalid type: integer `1`")) << one.error();
}

// The name may be a link to a file in another folder. Taking and clearing must empty the target
// and leave the link in place, or later hooks that write to the target would no longer be read.
TEST_F(SessionEvents, ALinkedEventFileIsReadAndEmptiedThroughTheLink) {
    const fs::path target = root_ / "elsewhere" / "events.jsonl";
    write(target, ev("a") + "\n" + ev("b") + "\n");
    fs::create_directories(data());
    fs::create_symlink(target, events());

    auto one = se::read_session_event();
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)->session_id, "a");
    auto all = se::read_session_events();
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(fs::is_symlink(events()));
    EXPECT_EQ(read(target), "");

    // Written straight to the target, as by a process that knows only that path; the reader must
    // find it through the link.
    append(target, ev("c") + "\n");
    EXPECT_EQ(ids(*se::read_session_events()), std::vector<std::string>{"c"});
    append(target, ev("d") + "\n");
    ASSERT_TRUE(se::clear_session_event());
    ASSERT_TRUE(se::get_session_event_path());
    EXPECT_TRUE(fs::is_symlink(events()));
    EXPECT_EQ(read(target), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1) << "nothing left beside it";

    // A link whose file is missing holds no events; asking for the path makes the file.
    fs::remove(target);
    EXPECT_TRUE(se::read_session_events()->empty());
    ASSERT_TRUE(se::get_session_event_path());
    EXPECT_TRUE(fs::is_symlink(events()));
    EXPECT_TRUE(fs::is_regular_file(target));
}

// A folder no one may change (immutable; root ignores mode bits) with a writable event file.
class ReadOnlyDataFolder : public SessionEvents {
protected:
    // The events are written before the folder is locked, since no file can be created in it
    // afterwards. Setting the flag needs the rights and a file system that supports it, so a
    // failure skips the test.
    void SetUp() override {
        SessionEvents::SetUp();
        write(events(), ev("a") + "\n" + ev("b") + "\n");
        if (std::system(("chattr +i '" + data().string() + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "no immutable folders here";
        // Set only once the folder is really immutable, so a skipped test doesn't try to undo it.
        locked_ = true;
    }
    void TearDown() override {
        // The flag has to come off before the base class tears down, because nothing in an
        // immutable folder can be deleted.
        if (locked_) (void)!std::system(("chattr -i '" + data().string() + "'").c_str());
        SessionEvents::TearDown();
    }
    bool locked_ = false;
};

// The event file can't be renamed here, so the events have to be read and emptied in place.
TEST_F(ReadOnlyDataFolder, EventsAreTakenFromTheFileItself) {
    auto all = se::read_session_events();
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read(events()), "");
    append(events(), ev("c") + "\n");
    EXPECT_TRUE(se::clear_session_event());
    EXPECT_EQ(read(events()), "");
}

TEST_F(ReadOnlyDataFolder, AHookThatHoldsTheLockIsWaitedForNotCutShort) {
    // A hook in the middle of its append holds the flock of the event file.
    int hook = ::open(events().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(hook, 0);
    // The lock is advisory: it doesn't stop other writes, it only tells a reader that also asks
    // for it that an append is under way.
    ASSERT_EQ(::flock(hook, LOCK_EX), 0);
    std::string c = ev("c") + "\n";
    ASSERT_EQ(::write(hook, c.data(), 12), 12);
    // Only 12 bytes of c are written, so emptying the file now would cut the event in two. The
    // read must fail as a whole and not even hand out a and b, which are still in the file.
    auto busy = se::read_session_events();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Failed to clear session event: the file is locked by another process");
    ASSERT_EQ(::write(hook, c.data() + 12, c.size() - 12), static_cast<ssize_t>(c.size() - 12));
    ::close(hook);
    // Closing the descriptor released the lock, and a retry gives all three events, so the refused
    // read took nothing.
    EXPECT_EQ(ids(*se::read_session_events()), (std::vector<std::string>{"a", "b", "c"}));
}

// The events can be read but not removed. Handing them out anyway would deliver them again on the
// next read, so the call must answer with an error instead.
TEST_F(SessionEvents, AFileThatCannotBeEmptiedKeepsItsEventsForLater) {
    write(events(), ev("a") + "\n");
    if (std::system(("chattr +i '" + events().string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable files here";
    auto all = se::read_session_events();
    // The flag is cleared before any check can end the test, or the temporary home couldn't be
    // deleted.
    std::system(("chattr -i '" + events().string() + "'").c_str());
    ASSERT_FALSE(all);
    EXPECT_TRUE(all.error().starts_with("Failed to clear session event: ")) << all.error();
    EXPECT_EQ(read(events()), ev("a") + "\n");
    EXPECT_EQ(ids(*se::read_session_events()), std::vector<std::string>{"a"});
}

}  // namespace
