#pragma once
// The cryptography of an AirPlay session: the AES session key wrapped under
// the receivers' RSA public key for the announcement, and the AES-128-CBC
// encryption of each audio frame, the chain restarted from the session IV
// in every packet, as the receivers expect.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tavrelo::core::network_player::airplay {

// The public key every AirPlay 1 receiver holds the private half of: a
// protocol constant, not a secret.
struct RsaPublicKey {
    std::vector<std::uint8_t> modulus;
    std::vector<std::uint8_t> exponent;
};
const RsaPublicKey& airplay_receiver_key();
// Tests that decrypt what we announce use a key pair of their own; none
// restores the receivers' key.
void replace_airplay_receiver_key(std::optional<RsaPublicKey> key);

// RSA-OAEP (SHA-1, MGF1 SHA-1, empty label) of the 16 key bytes.
std::variant<std::vector<std::uint8_t>, std::string> wrap_airplay_key(std::span<const std::uint8_t> key);

// Standard base64 without "=" padding.
std::string base64_unpadded(std::span<const std::uint8_t> bytes);

// 16 random bytes of key, 16 of IV and the cipher built from the key.
class AirPlayCrypto {
public:
    // "aléa indisponible" or "AES-CBC indisponible".
    static std::variant<AirPlayCrypto, std::string> create();
    AirPlayCrypto(AirPlayCrypto&&) noexcept;
    AirPlayCrypto& operator=(AirPlayCrypto&&) noexcept;
    ~AirPlayCrypto();

    const std::array<std::uint8_t, 16>& key() const noexcept { return key_; }
    const std::array<std::uint8_t, 16>& iv() const noexcept { return iv_; }
    // Encrypts the first `data.size()` rounded down to 16 bytes in place.
    // False when the cipher failed (the bytes are then left as they were).
    bool encrypt_in_place(std::span<std::uint8_t> data) noexcept;

private:
    AirPlayCrypto() = default;
    std::array<std::uint8_t, 16> key_{};
    std::array<std::uint8_t, 16> iv_{};
    void* context_ = nullptr;  // EVP_CIPHER_CTX
    std::vector<std::uint8_t> scratch_;
};

}  // namespace tavrelo::core::network_player::airplay
