// Key pairs made for one test and minisign files signed with them, in the forms the release
// feed carries (base64 of the files' texts).
#pragma once
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace marnel::testkit {

// Standard base64 with padding and no line breaks. libsodium's length counts a closing NUL, so
// three bytes ask for five characters and four are left once the last is cut.
inline std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The id is drawn apart from the key pair and no signature here covers it, so a test can copy one
// key and give it the id of another.
struct TestKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

    static TestKey make() {
        // sodium_init returns 1 when it has already run, so only a negative result is a failure
        // and make can be called again.
        if (sodium_init() < 0) std::abort();
        TestKey k;
        crypto_sign_keypair(k.pk.data(), k.sk.data());
        randombytes_buf(k.id.data(), k.id.size());
        return k;
    }

    std::string bytes(const unsigned char* p, size_t n) const {
        return std::string(reinterpret_cast<const char*>(p), n);
    }

    // The key line decodes to 42 bytes: two of algorithm, eight of id and 32 of key.
    std::string public_file() const {
        return "untrusted comment: minisign public key\n" +
               b64("Ed" + bytes(id.data(), 8) + bytes(pk.data(), pk.size())) + "\n";
    }
    std::string public_b64() const { return b64(public_file()); }

    std::string sig_bytes(std::string_view msg) const {
        unsigned char s[crypto_sign_BYTES];
        crypto_sign_detached(s, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk.data());
        return bytes(s, sizeof s);
    }

    // The signature file of `content`: prehashed ("ED") or over the content itself ("Ed").
    std::string signature_file(std::string_view content, bool prehashed,
                               const std::string& trusted = "timestamp:1") const {
        std::string msg(content);
        // The digest is unkeyed BLAKE2b at its full 64 bytes. The signature then covers the digest
        // alone, so a verifier has to hash the file in the same way.
        if (prehashed) {
            unsigned char h[crypto_generichash_BYTES_MAX];
            crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                               nullptr, 0);
            msg = bytes(h, sizeof h);
        }
        std::string sig = sig_bytes(msg);
        // The second signature covers the 64 raw bytes of the first and then the trusted comment's
        // text without its prefix, which ties the two together.
        std::string global = sig_bytes(sig + trusted);
        return "untrusted comment: signature from a test key\n" +
               b64(std::string(prehashed ? "ED" : "Ed") + bytes(id.data(), 8) + sig) + "\ntrusted comment: " + trusted +
               "\n" + b64(global) + "\n";
    }
    std::string signature_b64(std::string_view content, bool prehashed = true,
                              const std::string& trusted = "timestamp:1") const {
        return b64(signature_file(content, prehashed, trusted));
    }
};

}  // namespace marnel::testkit
