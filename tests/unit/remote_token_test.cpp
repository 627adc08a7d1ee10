// The access token, its digest and the check, and the secrets helpers beneath them.
#include "remote/access_token.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/base64.hpp"
#include "support/secure_random.hpp"

using namespace marnel;
using namespace marnel::remote;

namespace {

// Forty-three characters is what 32 bytes come to in base64 without padding: 256 bits at six bits
// each make 42 full characters and one partly filled.
TEST(AccessToken, FortyThreeUrlSafeCharactersEachTimeNew) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto t = generate_access_token();
        ASSERT_TRUE(t);
        ASSERT_EQ(t->size(), 43u);
        // The cast matters because isalnum is undefined for a negative char.
        for (char c : *t) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << *t;
        seen.insert(*t);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// The random source is passed in, so its failure can be staged. Its error must come back
// unchanged, and a source that succeeds with only 16 bytes must fail as well.
TEST(AccessToken, AFailingRandomSourceFailsInsteadOfFallingBack) {
    auto t = generate_access_token([](size_t) -> Result<std::string> { return err("no entropy"); });
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "no entropy");
    EXPECT_FALSE(generate_access_token([](size_t) -> Result<std::string> { return std::string(16, 'a'); }));
}

TEST(AccessToken, DigestAndCheck) {
    // These are the well-known SHA-256 digests of "abc" and of empty input, in lower-case hex.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto token = generate_access_token().value();
    auto digest = sha256_hex(token);
    EXPECT_TRUE(token_matches(token, digest));
    std::string upper = token;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses: nothing is trimmed and case counts. A token without lower-case letters would
    // equal its upper-case form, so "x" takes its place to keep the right token off the list of
    // bad ones.
    for (const std::string& bad :
         {std::string(), " " + token, token + "\n", token.substr(1), upper == token ? "x" : upper})
        EXPECT_FALSE(token_matches(bad, digest)) << bad;
    EXPECT_FALSE(token_matches(token, sha256_hex(generate_access_token().value())));
    // An empty digest must refuse even a well-formed token.
    EXPECT_FALSE(token_matches(token, ""));
}

TEST(Secrets, RandomBytesCompareAndWipe) {
    auto a = secure_random_bytes(32), b = secure_random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(constant_time_equal("secret", "secret"));
    EXPECT_FALSE(constant_time_equal("secret", "secreT"));
    EXPECT_FALSE(constant_time_equal("secret", "secret "));
    EXPECT_FALSE(constant_time_equal("secret", ""));
    // Unlike ==, two empty strings don't match, so a missing secret can't be met by an empty one.
    EXPECT_FALSE(constant_time_equal("", ""));
    std::string s = "a secret";
    wipe(s);
    EXPECT_TRUE(s.empty());
}

TEST(Base64, Rfc4648Vectors) {
    // The last case reaches the two characters in which the alphabets differ: FB FF splits into
    // 62, 63 and 60, giving "+/8=" here and "-_8" in the URL form.
    const std::pair<std::string, std::string> std_cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff", 2), "+/8="},
    };
    for (const auto& [in, out] : std_cases) EXPECT_EQ(base64_encode(in), out);
    EXPECT_EQ(base64url_nopad(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(base64url_nopad("f"), "Zg");
}

// Every 12-bit group in both halves of a three-byte group, against the encoding done six bits
// at a time.
TEST(Base64, EveryGroupOfBitsEncodesAsItsSixBitCharacters) {
    const std::string std_abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in;
    for (uint32_t v = 0; v < 4096; ++v) {
        // The upper twelve bits count up while the lower twelve count down: v = 1 gives 001FFE.
        // The input is 12288 bytes, a multiple of three, so no padding arises.
        uint32_t g = (v << 12) | (4095 - v);
        in += {static_cast<char>(g >> 16), static_cast<char>(g >> 8), static_cast<char>(g)};
    }
    std::string want;
    // Takes the bits one at a time, highest bit of each byte first, so the expected text shares no
    // grouping logic with the encoder.
    for (size_t bit = 0; bit < in.size() * 8; bit += 6) {
        int six = 0;
        for (size_t b = bit; b < bit + 6; ++b)
            six = six << 1 | ((static_cast<unsigned char>(in[b / 8]) >> (7 - b % 8)) & 1);
        want += std_abc[six];
    }
    EXPECT_EQ(base64_encode(in), want);
    std::string url = want;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    EXPECT_EQ(base64url_nopad(in), url);
    // Appending must keep what the string already holds.
    std::string appended = "x";
    base64_append(appended, in);
    EXPECT_EQ(appended, "x" + want);
}

}  // namespace
