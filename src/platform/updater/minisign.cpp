/*
 * Reads minisign public keys and signatures and checks a downloaded file against them with
 * libsodium. The parsers undo the outer base64, split the text into lines and cut the decoded key
 * or signature line into algorithm, key id and payload by fixed offsets. verify_file then compares
 * the key ids, checks the signature over the file or its hash, and last the global signature that
 * covers the trusted comment. Until it has succeeded, the trusted comment in a parsed Signature is
 * unproven text.
 */
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <vector>

#include "support/fd.hpp"
#include "support/file_read.hpp"
#include "support/os_error.hpp"

namespace marnel::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kMaxLegacyFile = size_t(1) << 30;  // the unhashed form is verified in memory

void init_sodium() {
    // A function-local static runs sodium_init once, even when several threads get here together;
    // later calls cost next to nothing.
    static const int ok = sodium_init();
    (void)ok;
}

// The first lines without their "\r\n" or "\n": the files have four at most, and what
// follows them is never looked at.
std::vector<std::string_view> lines_of(std::string_view text) {
    constexpr size_t kLines = 4;
    std::vector<std::string_view> out;
    while (!text.empty() && out.size() < kLines) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    init_sodium();
    // Four characters carry three bytes, and the extra three leave room for an unfinished group:
    // 56 characters get 45 bytes for a result of 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Spaces, tabs and line ends are skipped. The decoder may stop early at a foreign character
    // and still report success, so the end pointer must also have reached the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return err("not base64");
    out.resize(len);
    return out;
}

// src must hold at least N bytes, as nothing here checks it; the parsers compare the decoded size
// before they cut.
template <size_t N>
void copy_to(std::array<uint8_t, N>& dst, std::string_view src) {
    for (size_t i = 0; i < N; ++i) dst[i] = static_cast<uint8_t>(src[i]);
}

bool verify_detached(const std::array<uint8_t, 64>& sig, const unsigned char* msg, size_t len, const PublicKey& key) {
    return crypto_sign_verify_detached(sig.data(), msg, len, key.key.data()) == 0;
}

}  // namespace

Result<PublicKey> parse_public_key_file(std::string_view text) {
    auto bad = [](std::string why) { return err("The program's update key is not a minisign public key: " + why); };
    auto lines = lines_of(text);
    // substr shortens itself on a line shorter than the prefix, so such a line simply compares
    // unequal.
    if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) return bad("no comment line");
    auto raw = base64_decode(lines[1]);
    if (!raw) return bad(raw.error());
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42.
    if (raw->size() != 42) return bad("the key line has " + std::to_string(raw->size()) + " bytes, not 42");
    if (raw->substr(0, 2) != "Ed") return bad("unknown algorithm");
    PublicKey k;
    copy_to(k.key_id, std::string_view(*raw).substr(2, 8));
    copy_to(k.key, std::string_view(*raw).substr(10, 32));
    return k;
}

Result<Signature> parse_signature_file(std::string_view text) {
    auto bad = [](std::string why) { return err("The update's signature is not a minisign signature: " + why); };
    auto lines = lines_of(text);
    if (lines.size() < 4) return bad("it has fewer than four lines");
    if (lines[0].substr(0, kUntrusted.size()) != kUntrusted) return bad("no untrusted comment");
    auto raw = base64_decode(lines[1]);
    if (!raw) return bad(raw.error());
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (raw->size() != 74) return bad("the signature line has " + std::to_string(raw->size()) + " bytes, not 74");
    Signature s;
    std::string_view alg = std::string_view(*raw).substr(0, 2);
    // "ED" signs a hash of the file, "Ed" the file's bytes themselves; verify_file chooses its way
    // of reading by this flag.
    if (alg == "ED") s.prehashed = true;
    else if (alg != "Ed") return bad("unknown algorithm");
    copy_to(s.key_id, std::string_view(*raw).substr(2, 8));
    copy_to(s.sig, std::string_view(*raw).substr(10, 64));
    if (lines[2].substr(0, kTrusted.size()) != kTrusted) return bad("no trusted comment");
    // Kept without its prefix, because the global signature covers only the text after it.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global) return bad(global.error());
    if (global->size() != 64)
        return bad("the global signature has " + std::to_string(global->size()) + " bytes, not 64");
    copy_to(s.global_sig, *global);
    return s;
}

// The key comes as base64 of the whole key file, whose second line is base64 again, so it is
// decoded twice.
Result<PublicKey> parse_public_key(std::string_view base64_of_file) {
    auto text = base64_decode(base64_of_file);
    if (!text) return err("The program's update key is not a minisign public key: " + text.error());
    return parse_public_key_file(*text);
}

Result<Signature> parse_signature(std::string_view base64_of_file) {
    auto text = base64_decode(base64_of_file);
    if (!text) return err("The update's signature is not a minisign signature: " + text.error());
    return parse_signature_file(*text);
}

std::string key_id_text(const KeyId& id) {
    // minisign shows the id as a little-endian number.
    char buf[17];
    uint64_t v = 0;
    // Byte 0 is the lowest: an id of 01 followed by seven zero bytes shows as "0000000000000001".
    // The buffer holds 16 digits and the closing NUL.
    for (size_t i = 0; i < 8; ++i) v |= uint64_t(id[i]) << (8 * i);
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return buf;
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    init_sodium();
    // The id proves nothing by itself; comparing it first lets a signature made with another key
    // be reported as that, not as a damaged file.
    if (sig.key_id != key.key_id)
        return err("The update was signed with the key " + key_id_text(sig.key_id) +
                   ", not with the program's update key " + key_id_text(key.key_id));
    // Opened as every file from outside is: a FIFO or a device put in its place is refused at
    // once, never waited for.
    auto opened = open_regular_file(file);
    if (!opened) return err("Failed to read the downloaded update: " + opened.error());
    Fd in(*opened);
    bool good = false;
    if (sig.prehashed) {
        crypto_generichash_state st;
        // Unkeyed BLAKE2b with a 64-byte result, as minisign uses; another length would give a
        // different hash and no signature would match.
        crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<unsigned char> buf(1 << 16);
        // The file is hashed in pieces of up to 64 KiB, so its size does not matter for memory. A
        // short read is fine, since the offset advances by what was actually read; zero bytes mean
        // the end.
        for (uint64_t at = 0;;) {
            const ssize_t n = read_at(in.get(), reinterpret_cast<char*>(buf.data()), buf.size(), at);
            if (n < 0) return err("Failed to read the downloaded update: " + os_error_text(errno));
            if (n == 0) break;
            crypto_generichash_update(&st, buf.data(), static_cast<size_t>(n));
            at += static_cast<uint64_t>(n);
        }
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash_final(&st, hash.data(), hash.size());
        good = verify_detached(sig.sig, hash.data(), hash.size(), key);
    } else {
        auto bytes = read_file(file, kMaxLegacyFile);
        if (!bytes) return err("Failed to read the downloaded update: " + bytes.error());
        good = verify_detached(sig.sig, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), key);
    }
    if (!good) return err("The update's signature does not match the downloaded file");
    // The trusted comment is signed together with the file's signature.
    std::string global(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
    // The order counts: the 64 raw signature bytes, then the comment. Binding the two stops a
    // valid comment from being moved to another signature.
    global += sig.trusted_comment;
    if (!verify_detached(sig.global_sig, reinterpret_cast<const unsigned char*>(global.data()), global.size(), key))
        return err("The trusted comment of the update's signature does not match its signature");
    return ok_status();
}

}  // namespace marnel::updater
