/*
 * Checks minisign signatures of updates from text to verdict: parse_public_key and parse_signature
 * decode base64 of whole minisign files, and verify_file then holds the two results against a file
 * on disk. The inputs are signed with fresh TestKeys, written by hand where they must be
 * malformed, or made by the minisign program itself. Refusals are compared as text, so rewording
 * an error in the updater means changing it here too.
 */
#include "platform/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/manifest.hpp"
#include "minisign_keys.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::updater;
using testkit::TestKey;

namespace {

// Replaces the text after the third line's "trusted comment: " prefix, keeping the rest.
std::string with_trusted_comment(std::string file, const std::string& comment) {
    // The newline in the search keeps the first line's "untrusted comment: " from matching, since
    // it contains the same words. Adding one then steps over that newline to the start of the
    // third line.
    size_t at = file.find("\ntrusted comment: ") + 1;
    size_t end = file.find('\n', at);
    return file.replace(at, end - at, "trusted comment: " + comment);
}

// One signature file against one file on disk. The signature is made over the plain content, while
// the disk gets the content plus on_disk_suffix, so a suffix of "!" stands for a file changed
// after signing.
struct VerifyCase {
    const char* name;
    bool prehashed;
    // What is on disk, what was signed and by whom, and what the signature file says.
    std::function<std::string(const TestKey& trusted, const TestKey& other, const std::string& content)> signature;
    std::string on_disk_suffix;
    const char* error;  // empty: verifies
};

}  // namespace

TEST(Minisign, VerifiesWhatTheKeySignedAndNothingElse) {
    // The literal is split because a hex escape takes as many hex digits as follow: joined, the E
    // of "ELF" would be read as part of it.
    const std::string content = "\x7f"
                                "ELF the new program\n";
    const std::vector<VerifyCase> cases = {
        {"prehashed", true, [](auto& k, auto&, auto& c) { return k.signature_file(c, true); }, "", ""},
        {"over the file", false, [](auto& k, auto&, auto& c) { return k.signature_file(c, false); }, "", ""},
        {"another key", true, [](auto&, auto& o, auto& c) { return o.signature_file(c, true); }, "",
         "The update was signed with the key "},
        {"another key claiming our id", true,
         [](auto& k, auto& o, auto& c) {
             // With the trusted id on the other secret key, comparing ids finds nothing wrong, so
             // the refusal has to come from the signature itself.
             TestKey forged = o;
             forged.id = k.id;
             return forged.signature_file(c, true);
         },
         "", "The update's signature does not match the downloaded file"},
        {"file changed after signing", true, [](auto& k, auto&, auto& c) { return k.signature_file(c, true); }, "!",
         "The update's signature does not match the downloaded file"},
        {"file changed, unhashed form", false, [](auto& k, auto&, auto& c) { return k.signature_file(c, false); }, "!",
         "The update's signature does not match the downloaded file"},
        {"trusted comment changed", true,
         [](auto& k, auto&, auto& c) { return with_trusted_comment(k.signature_file(c, true), "timestamp:2"); }, "",
         "The trusted comment of the update's signature does not match its signature"},
    };
    testkit::TempHome dir;
    TestKey trusted = TestKey::make(), other = TestKey::make();
    auto key = parse_public_key(trusted.public_b64());
    ASSERT_TRUE(key) << key.error();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = dir.write("pkg", content + c.on_disk_suffix);
        auto sig = parse_signature(testkit::b64(c.signature(trusted, other, content)));
        // Each case is well formed, the refused ones too, so a failure here is a parsing fault and
        // not the verdict under test.
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, c.prehashed);
        auto s = verify_file(*key, *sig, file);
        if (*c.error == '\0') {
            EXPECT_TRUE(s) << s.error();
        } else {
            ASSERT_FALSE(s);
            // Searching backwards from position 0 matches at the start or not at all, which makes
            // this a prefix test. The wrong-key message needs it: it goes on to name a key, and
            // the ids are random.
            EXPECT_EQ(s.error().rfind(c.error, 0), 0u) << s.error();
        }
    }
}

TEST(Minisign, KeyIdShowsAsMinisignPrintsIt) {
    // The id's bytes are shown last first, as a little-endian number in upper-case hex: 0x46 at
    // the end opens the text and 0x7c at the start closes it.
    KeyId id{0x7c, 0x93, 0x2c, 0x10, 0x4e, 0xa4, 0x25, 0x46};
    EXPECT_EQ(key_id_text(id), "4625A44E102C937C");
}

TEST(Minisign, MalformedFilesAreRefusedWithWhatIsWrong) {
    TestKey k = TestKey::make();
    std::string good = k.signature_file("x", true);
    // Gives the good file without the line counted from zero: lines(3) leaves three lines, while
    // lines(0) loses the untrusted comment, and the "x" put before it in the table brings the
    // count back to four.
    auto lines = [&](size_t drop) {
        std::string out;
        size_t at = 0;
        for (size_t i = 0; i < 4; ++i) {
            size_t nl = good.find('\n', at);
            if (i != drop) out += good.substr(at, nl - at + 1);
            at = nl + 1;
        }
        return out;
    };
    // Each text is wrong in one respect, so the expected error is the one reached. "EX" with 72
    // more bytes has the right 74 and fails on the algorithm alone; "ED" with 10 has a known
    // algorithm and fails on its length of 12.
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"not base64 outside", "%%%", "The update's signature is not a minisign signature: not base64"},
        {"three lines", lines(3), "The update's signature is not a minisign signature: it has fewer than four lines"},
        {"no untrusted comment", "x\n" + lines(0),
         "The update's signature is not a minisign signature: no untrusted comment"},
        {"unknown algorithm",
         "untrusted comment: c\n" + testkit::b64("EX" + std::string(72, 'a')) + "\ntrusted comment: t\n" +
             testkit::b64(std::string(64, 'b')) + "\n",
         "The update's signature is not a minisign signature: unknown algorithm"},
        {"short signature line",
         "untrusted comment: c\n" + testkit::b64("ED" + std::string(10, 'a')) + "\ntrusted comment: t\n" +
             testkit::b64(std::string(64, 'b')) + "\n",
         "The update's signature is not a minisign signature: the signature line has 12 bytes, not 74"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "%%%" case goes in as it stands so that the outer decoding fails; the others are
        // wrapped first so that they get past it.
        auto s = c.text == "%%%" ? parse_signature(c.text) : parse_signature(testkit::b64(c.text));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.error);
    }
    auto pk = parse_public_key(testkit::b64("untrusted comment: k\n" + testkit::b64("Ed1234") + "\n"));
    ASSERT_FALSE(pk);
    EXPECT_EQ(pk.error(), "The program's update key is not a minisign public key: the key line has 6 bytes, not 42");
}

// A slip in the built-in key would fail every update on users' machines.
TEST(Minisign, TheProgramsOwnUpdateKeyIsAMinisignPublicKey) {
    // The constant is passed without wrapping because it is already the base64 of a whole key
    // file. Replacing the key means updating the id below, and the length if its text changes.
    auto pk = parse_public_key(app::manifest::kUpdatePublicKey);
    ASSERT_TRUE(pk) << pk.error();
    EXPECT_EQ(app::manifest::kUpdatePublicKey.size(), 152u);
    EXPECT_EQ(key_id_text(pk->key_id), "4625A44E102C937C");
}

// What the minisign tool itself makes verifies here, in both of its forms.
TEST(Minisign, AcceptsTheMinisignToolsOwnKeysAndSignatures) {
    testkit::TempHome dir;
    auto d = dir.path();
    // -W makes a key without a password, so neither this run nor the signing below stops to ask
    // for one. The program has to be installed: the test fails without it and does not skip.
    auto gen = platform::run("minisign", {"-G", "-W", "-p", (d / "k.pub").string(), "-s", (d / "k.key").string()});
    ASSERT_TRUE(gen) << gen.error();
    ASSERT_TRUE(gen->success()) << gen->err;
    auto file = dir.write("pkg", std::string(100000, 'z') + "end");
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        std::vector<std::string> args = {"-S",           "-s", (d / "k.key").string(),   "-m",
                                         file.string(),  "-x", (d / "pkg.sig").string(), "-t",
                                         "version 0.2.0"};
        // -l asks for the older form, signed over the content itself, and goes in right after -S.
        if (legacy) args.insert(args.begin() + 1, "-l");
        auto sign = platform::run("minisign", args);
        ASSERT_TRUE(sign && sign->success()) << (sign ? sign->err : sign.error());
        // The tool writes plain text files, so both are wrapped in base64 here to take the form
        // the parsers expect.
        auto key = parse_public_key(testkit::b64(testkit::slurp(d / "k.pub")));
        auto sig = parse_signature(testkit::b64(testkit::slurp(d / "pkg.sig")));
        ASSERT_TRUE(key) << key.error();
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_EQ(sig->trusted_comment, "version 0.2.0");
        auto s = verify_file(*key, *sig, file);
        EXPECT_TRUE(s) << s.error();
    }
}
