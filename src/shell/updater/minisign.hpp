#pragma once
// minisign signatures: the public key, the four-line signature text, and
// the check of a file against both (Ed25519 over the file itself, or over its
// BLAKE2b-512 digest for the prehashed form, then the trusted comment's own
// signature). Release packages are installed only once this check passes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512 = std::array<std::uint8_t, 64>;

struct MinisignKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512 digest
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key line alone, the two-line key file, or that file in
// standard Base64 (the release settings' form). None when it is none of them.
std::optional<MinisignKey> parse_public_key(std::string_view text);

// Accepts the signature file's text or that text in standard Base64 (the
// release answer's form). None when malformed.
std::optional<MinisignSignature> parse_signature(std::string_view text);

// The BLAKE2b-512 digest of a stream of pieces.
class Blake2bHasher {
public:
    Blake2bHasher();
    ~Blake2bHasher();
    Blake2bHasher(const Blake2bHasher&) = delete;
    Blake2bHasher& operator=(const Blake2bHasher&) = delete;
    void update(std::string_view piece);
    Blake2b512 finish();

private:
    void* ctx_;
};

// "" when `file` carries a valid signature by `key`, else why not (French,
// as the user reads it). `digest`, when given, is the file's BLAKE2b-512
// computed while it was written; the file is then not read again for the
// prehashed form.
std::string verify_file(const MinisignKey& key, const MinisignSignature& signature, const std::filesystem::path& file,
                        const std::optional<Blake2b512>& digest = std::nullopt);

}  // namespace tavrelo::shell::updater
