// minisign signatures as the release feed carries them: the public key and the signature are
// the base64 text of minisign's own files. A signature holds when its key id is the key's, its
// Ed25519 signature covers the file (or the file's BLAKE2b-512 hash, the prehashed "ED" form),
// and the global signature covers that signature and the trusted comment.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace marnel::updater {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    KeyId key_id{};
    std::array<uint8_t, 64> sig{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> global_sig{};
};

// The file texts themselves ("untrusted comment: ..." and the base64 lines).
Result<PublicKey> parse_public_key_file(std::string_view text);
Result<Signature> parse_signature_file(std::string_view text);
// The base64 of those texts, as the manifest and the feed hold them.
Result<PublicKey> parse_public_key(std::string_view base64_of_file);
Result<Signature> parse_signature(std::string_view base64_of_file);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

// Whether `sig` is a good signature by `key` of the file's content as it is on disk now.
Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

}  // namespace marnel::updater
