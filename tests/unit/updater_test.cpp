/*
 * Tests how an update gets from the feed onto the disk. The install tests call replace_program
 * directly with a callback in the download's place: it hands bytes to a writer, and the program is
 * replaced only if they match the signature. The Updater tests run the same path over HTTP against
 * a local stub, where check gives an offer and its rid is then passed to download_and_install.
 * Throughout, a failure must leave the old program whole, and the tests list its folder to show
 * that no partial file remains.
 */
#include "platform/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "http_stub.hpp"
#include "kill_steps.hpp"
#include "minisign_keys.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::updater;
using testkit::TestKey;

namespace fs = std::filesystem;

namespace {

// Fixed answers by path on a loopback stub; anything else is a 404.
class Feed {
public:
    Feed()
        : stub_([this](const std::string& head) {
              // The path is the second word of the request line: `GET /pkg HTTP/1.1` is cut after
              // the first blank, then at the next one, leaving `/pkg`.
              std::string path = head.substr(head.find(' ') + 1);
              path = path.substr(0, path.find(' '));
              // Tests change the answers while the stub is running, so the map is read and written
              // under the lock.
              std::lock_guard<std::mutex> g(m_);
              auto it = answers_.find(path);
              return it == answers_.end() ? testkit::StubReply{404, "text/plain", "not here"} : it->second;
          }) {}
    // A later call for the same path replaces the answer, which lets a test move the feed from one
    // state to the next.
    void set(const std::string& path, int status, std::string body) {
        std::lock_guard<std::mutex> g(m_);
        answers_[path] = testkit::StubReply{status, "application/json", std::move(body)};
    }
    void moved(const std::string& path, const std::string& to) {
        std::lock_guard<std::mutex> g(m_);
        answers_[path] = testkit::StubReply{302, "text/html", "moved"};
        answers_[path].headers = {"Location: " + to};
    }
    std::string url(const std::string& path) const { return stub_.base() + path; }

private:
    std::mutex m_;
    std::map<std::string, testkit::StubReply> answers_;
    // Declared last so that it is built after the lock and the map its handler uses, and destroyed
    // before them.
    testkit::HttpStub stub_;
};

// The two programs differ in text and length, so reading the file tells which one is there and
// shows a mixture as neither.
const std::string kOld = "#!/bin/sh\necho old\n";
const std::string kNew = "#!/bin/sh\necho new version\n";

// The files in the program's folder besides the program.
std::vector<std::string> others(const fs::path& program) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(program.parent_path()))
        if (e.path() != program) out.push_back(e.path().filename().string());
    return out;
}

fs::path make_program(const testkit::TempHome& dir) {
    // The stream creates the file without execute permission, so the mode is set by hand; the
    // install test expects to find it on the new program.
    auto p = dir.write("bin/marnel", kOld);
    ::chmod(p.c_str(), 0755);
    return p;
}

// Stops at the first piece the writer refuses and passes its error on, as replace_program expects
// of a download.
Status feed_bytes(const Writer& w, const std::string& bytes) {
    // In two pieces, as a download arrives.
    if (auto s = w(std::string_view(bytes).substr(0, bytes.size() / 2)); !s) return s;
    return w(std::string_view(bytes).substr(bytes.size() / 2));
}

}  // namespace

TEST(UpdateInstall, AVerifiedFileReplacesTheProgramWithItsMode) {
    testkit::TempHome dir;
    auto program = make_program(dir);
    TestKey k = TestKey::make();
    auto key = parse_public_key(k.public_b64());
    auto sig = parse_signature(k.signature_b64(kNew));
    ASSERT_TRUE(key && sig);
    auto s = replace_program(program, *key, *sig, [](const Writer& w) { return feed_bytes(w, kNew); });
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(testkit::slurp(program), kNew);
    struct stat st {};
    ::stat(program.c_str(), &st);
    // The mask drops the file type but keeps the set-id and sticky bits, so an extra bit there
    // would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(others(program).empty());
}

TEST(UpdateInstall, AnyFailureLeavesTheProgramAndNoDownloadBehind) {
    TestKey k = TestKey::make(), other = TestKey::make();
    // Each row breaks one thing: the length of the download, its bytes, or the key that signed it.
    const struct {
        const char* name;
        std::string signed_by_other;  // "": signed by the trusted key
        std::function<Status(const Writer&)> fetch;
        const char* error;
    } cases[] = {
        {"cut off download", "",
         [](const Writer& w) -> Status {
             // Five bytes are handed over before the failure, so there is partial data to clean
             // up.
             if (auto s = w(std::string_view(kNew).substr(0, 5)); !s) return s;
             return err("Failed to download the update: connection reset");
         },
         "Failed to download the update: connection reset"},
        {"bytes other than the signed ones", "", [](const Writer& w) { return feed_bytes(w, kNew + "tampered"); },
         "The update's signature does not match the downloaded file"},
        {"signed by another key", "yes", [](const Writer& w) { return feed_bytes(w, kNew); },
         "The update was signed with the key "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempHome dir;
        auto program = make_program(dir);
        auto key = parse_public_key(k.public_b64());
        // The signature is made over kNew in all rows. In the second the fetched bytes differ from
        // it; in the third they match, but the key is not the one the program trusts.
        auto sig = parse_signature((c.signed_by_other.empty() ? k : other).signature_b64(kNew));
        ASSERT_TRUE(key && sig);
        auto s = replace_program(program, *key, *sig, c.fetch);
        ASSERT_FALSE(s);
        // Keys are made anew on each run, so only the fixed start of the wrong-key message can be
        // compared.
        EXPECT_EQ(s.error().rfind(c.error, 0), 0u) << s.error();
        EXPECT_EQ(testkit::slurp(program), kOld);
        EXPECT_TRUE(others(program).empty());
    }
}

// A folder where another user may rename files would let them swap the verified update for
// their own before it is renamed over the program: nothing is fetched or written there.
TEST(UpdateInstall, AProgramInAFolderOthersMayChangeIsNotUpdated) {
    // Giving a folder to another uid is allowed only to root.
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
    const struct {
        const char* name;
        const char* folder;  // relative to the temp folder: made writable by others, or given away
        mode_t mode;
        uid_t owner;
        const char* why;
    } cases[] = {
        {"the program's folder writable by others", "bin", 0777, 0, " is writable by others"},
        {"a folder above it writable by others", "", 0777, 0, " is writable by others"},
        {"the program's folder owned by another user", "bin", 0755, 65534, " is owned by another user (uid 65534)"},
    };
    TestKey k = TestKey::make();
    auto key = parse_public_key(k.public_b64());
    auto sig = parse_signature(k.signature_b64(kNew));
    ASSERT_TRUE(key && sig);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempHome dir;
        auto program = make_program(dir);
        // Joining an empty name would add a slash at the end of the path, and the expected message
        // below names the folder without one.
        const fs::path at = *c.folder ? dir.path() / c.folder : dir.path();
        ASSERT_EQ(::chmod(at.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(at.c_str(), c.owner, c.owner), 0);
        // Shows that the folders are checked before the download begins, not just before the
        // rename.
        bool fetched = false;
        auto s = replace_program(program, *key, *sig, [&](const Writer& w) {
            fetched = true;
            return feed_bytes(w, kNew);
        });
        ASSERT_FALSE(s);
        // The message names both the program's folder and the folder at fault, which differ when
        // the fault lies higher up.
        EXPECT_EQ(s.error(),
                  "Not updating the program in " + program.parent_path().string() + ": " + at.string() + c.why);
        EXPECT_FALSE(fetched);
        EXPECT_EQ(testkit::slurp(program), kOld);
        EXPECT_TRUE(others(program).empty());
    }
}

TEST(UpdateInstall, StaleDownloadsOfEndedProcessesAreRemoved) {
    testkit::TempHome dir;
    auto program = make_program(dir);
    // The number after `update-` is a process id. 999999999 is above the highest id Linux gives
    // out, so its owner cannot be running, while the next file carries this test's own id and
    // counts as in use. The third belongs to a program of another name.
    auto stale = dir.write("bin/.marnel.marnel-update-999999999-0", "half");
    auto live = dir.write("bin/.marnel.marnel-update-" + std::to_string(::getpid()) + "-0", "in use");
    auto unrelated = dir.write("bin/.other.marnel-update-999999999-0", "not ours");
    remove_stale_downloads(program);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(unrelated));
}

TEST(UpdateInstall, AnUpdateKilledAtAnyStepLeavesAWholeProgramAndNothingTheNextStartKeeps) {
    testkit::TempHome dir;
    TestKey k = TestKey::make();
    auto key = parse_public_key(k.public_b64());
    auto sig = parse_signature(k.signature_b64(kNew));
    ASSERT_TRUE(key && sig);
    fs::path program;
    // Takes three callbacks: one puts the old program back, one runs the update that is killed,
    // and one looks at what is left.
    auto steps = testkit::kill_at_every_step(
        [&] {
            // The folder is made afresh, so what an earlier kill left cannot be taken for the
            // result of this one.
            fs::remove_all(dir.path() / "bin");
            program = make_program(dir);
        },
        [&] { (void)replace_program(program, *key, *sig, [](const Writer& w) { return feed_bytes(w, kNew); }); },
        [&](const std::string& step) {
            const std::string now = testkit::slurp(program);
            // Either version may be there, depending on whether the kill came before or after the
            // rename, but never a part of one or a mixture.
            EXPECT_TRUE(now == kOld || now == kNew) << now;
            // Nothing is left while the file has no name; a named one goes at the next start.
            if (step != "update named beside the program") EXPECT_TRUE(others(program).empty());
            remove_stale_downloads(program);
            EXPECT_TRUE(others(program).empty());
        });
    // Without a single step the checks above would not have run, and the test would pass having
    // shown nothing.
    EXPECT_FALSE(steps.empty());
}

// The whole road against a feed on 127.0.0.1: check, offer, download with progress, install.
TEST(Updater, ChecksTheFeedAndInstallsTheOffer) {
    testkit::TempHome dir;
    Feed stub;
    auto program = make_program(dir);
    TestKey k = TestKey::make();
    // The last value permits plain HTTP, which the stub speaks; with false the check refuses its
    // address.
    UpdaterConfig cfg{stub.url("/latest.json"), k.public_b64(), "0.1.51", "linux-x86_64", program, true};
    Updater u(cfg);

    // The feed offers the version already installed. That is a success without an offer, and its
    // signature, which is not a real one, does not turn it into an error.
    stub.set("/latest.json", 200, R"({"version":"0.1.51","url":")" + stub.url("/pkg") + R"(","signature":"x"})");
    auto same = u.check();
    ASSERT_TRUE(same) << same.error();
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether there is an offer.
    EXPECT_FALSE(*same);

    stub.set("/latest.json", 404, "gone");
    auto gone = u.check();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Could not fetch the update feed: HTTP status 404 from " + stub.url("/latest.json"));

    stub.set("/latest.json", 200,
             R"({"version":"0.2.0","notes":"Fixes","platforms":{"linux-x86_64":{"url":")" + stub.url("/pkg") +
                 R"(","signature":")" + k.signature_b64(kNew) + R"("}}})");
    auto offer = u.check();
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->release.version, "0.2.0");
    EXPECT_EQ((*offer)->release.notes, "Fixes");
    // No package there yet: nothing is written beside the program.
    auto missing = u.download_and_install((*offer)->rid, [](const Progress&) {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to download the update: HTTP status 404 from " + stub.url("/pkg"));
    EXPECT_EQ(testkit::slurp(program), kOld);
    EXPECT_TRUE(others(program).empty());

    // The failed download did not use up the offer: the same rid works once the package is there.
    stub.set("/pkg", 200, kNew);
    std::vector<Progress> events;
    auto s = u.download_and_install((*offer)->rid, [&](const Progress& p) { events.push_back(p); });
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(testkit::slurp(program), kNew);
    // At least one start, one piece and one finish; how many pieces arrive depends on how the body
    // is split up.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, Progress::Kind::Started);
    EXPECT_EQ(events.front().content_length, kNew.size());
    EXPECT_EQ(events.back().kind, Progress::Kind::Finished);
    // Each event carries the length of its own piece, not a running total, so the lengths have to
    // add up to the whole file.
    uint64_t total = 0;
    for (const auto& e : events)
        if (e.kind == Progress::Kind::Progress) total += e.chunk_length;
    EXPECT_EQ(total, kNew.size());

    // After the release the rid leads nowhere, and the package still being on the stub makes no
    // difference.
    u.release((*offer)->rid);
    auto again = u.download_and_install((*offer)->rid, [](const Progress&) {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The update offer is no longer available");
}

TEST(Updater, APackageBehindARedirectIsDownloaded) {
    // Release hosts hand packages out through a redirect; its answer is not the download's.
    testkit::TempHome dir;
    Feed stub;
    auto program = make_program(dir);
    TestKey k = TestKey::make();
    Updater u({stub.url("/latest.json"), k.public_b64(), "0.1.51", "linux-x86_64", program, true});
    stub.set("/latest.json", 200,
             R"({"version":"0.2.0","url":")" + stub.url("/download") + R"(","signature":")" + k.signature_b64(kNew) +
                 R"("})");
    // The redirect has a body of its own, `moved`. Were it written ahead of the package, the
    // signature would not match and the install would fail.
    stub.moved("/download", "/files/pkg");
    stub.set("/files/pkg", 200, kNew);
    auto offer = u.check();
    ASSERT_TRUE(offer && *offer);
    auto s = u.download_and_install((*offer)->rid, [](const Progress&) {});
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(testkit::slurp(program), kNew);
}

TEST(Updater, PlainHttpIsOnlyForLoopbackTests) {
    testkit::TempHome dir;
    Feed stub;
    TestKey k = TestKey::make();
    // The same setup as above but with plain HTTP not permitted.
    Updater u({stub.url("/latest.json"), k.public_b64(), "0.1.51", "linux-x86_64", make_program(dir), false});
    auto r = u.check();
    ASSERT_FALSE(r);
    // The stub has no answer set and would give a 404. The message speaks of the address instead,
    // so the refusal does not come from the stub's reply.
    EXPECT_EQ(r.error(), "Could not fetch the update feed: `" + stub.url("/latest.json") + "` is not an HTTPS address");
}
