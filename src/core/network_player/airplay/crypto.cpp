/*
 * Prepares the secrets of an AirPlay session and encrypts its audio. AirPlayCrypto::create draws a
 * key and an IV and keys one cipher context with them, which encrypt_in_place then restarts for
 * each packet. wrap_airplay_key encrypts the session key under the RSA key found in a process-wide
 * slot, and base64_unpadded turns bytes into text. The slot is the only state shared between
 * sessions and has its own mutex. Failures come back as French messages in a variant, or as false
 * for a packet.
 */
#include "core/network_player/airplay/crypto.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace tavrelo::core::network_player::airplay {

namespace {

// The modulus of the AirPort Express key (2,048 bits) and its exponent 65537.
constexpr std::string_view kReceiverModulus =
    "59dE8qLieItsH1WgjrcFRKj6eUWqi+bGLOX1HL3U3GhC/j0Qg90u3sG/1CUtwC5vOYvfDmFI6oSFXi5ELabWJmT2dKHzBJKa3k9ok+8t9ucRqMd6"
    "DZHJ2YCCLlDRKSKv6kDqnw4UwPdpOMXziC/AMj3Z/lUVX1G7WSHCAWKf1zNS1eLvqr+boEjXuBOitnZ/bDzPHrTOZz0Dew0uowxf/+sG+NCK3eQJ"
    "VxqcaJ/vEHKIVd2M+5qL71yJQ+87X6oV3eaYvt3zWZYD6z5vYTcrtij2VZ9Zmni/UAaHqn9JdsBWLUEpVviYnhimNVvYFZeCXg/IdTQ+x4IRdiXN"
    "v5hEew==";
constexpr std::string_view kReceiverExponent = "AQAB";

// Four characters give at most three bytes, and the three spare bytes leave room for a length that
// is not a multiple of four.
std::vector<std::uint8_t> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // Malformed text makes the decoder return a negative count, which becomes an empty vector
    // here.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // EVP_DecodeBlock keeps the zero bytes that the padding stands for.
    std::size_t pad = 0;
    // For "TQ==" the decoder reports 3 bytes and two "=" are counted, so 1 byte remains.
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
    // The minimum keeps the subtraction from wrapping when decoding failed and the vector is
    // already empty.
    out.resize(out.size() - std::min(pad, out.size()));
    return out;
}

// While `replaced` holds a key it hides `builtin`, which stays intact underneath, so clearing the
// replacement is enough to return to it.
struct KeySlot {
    std::mutex mutex;
    std::optional<RsaPublicKey> replaced;
    RsaPublicKey builtin{base64_decode(kReceiverModulus), base64_decode(kReceiverExponent)};
};
KeySlot& key_slot() {
    static KeySlot slot;
    return slot;
}

// Takes the oldest queued OpenSSL error as the reason, then empties the thread's queue so that a
// later failure does not report a leftover of this one.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    if (!code) return "clé refusée";
    const char* reason = ERR_reason_error_string(code);
    ERR_clear_error();
    return reason ? reason : "clé refusée";
}

}  // namespace

const RsaPublicKey& airplay_receiver_key() {
    auto& slot = key_slot();
    std::lock_guard lock(slot.mutex);
    return slot.replaced ? *slot.replaced : slot.builtin;
}

void replace_airplay_receiver_key(std::optional<RsaPublicKey> key) {
    auto& slot = key_slot();
    std::lock_guard lock(slot.mutex);
    slot.replaced = std::move(key);
}

// Every handle is released at the single exit at the end. They may still be null there, which
// OpenSSL's free functions accept, so a failing step only has to fall through and must not return
// early.
std::variant<std::vector<std::uint8_t>, std::string> wrap_airplay_key(std::span<const std::uint8_t> key) {
    const RsaPublicKey public_key = airplay_receiver_key();
    BIGNUM* n = BN_bin2bn(public_key.modulus.data(), static_cast<int>(public_key.modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(public_key.exponent.data(), static_cast<int>(public_key.exponent.size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* from_data = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    // This message stands unless a step below replaces it, so it is what a failed encryption
    // returns.
    std::variant<std::vector<std::uint8_t>, std::string> result = std::string("chiffrement RSA impossible");
    // The order matters: the builder refers to n and e until OSSL_PARAM_BLD_to_param has run, so
    // both must live at least that long.
    const bool built = n && e && builder && from_data && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) &&
                       OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e) &&
                       (params = OSSL_PARAM_BLD_to_param(builder)) && EVP_PKEY_fromdata_init(from_data) == 1 &&
                       EVP_PKEY_fromdata(from_data, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
    if (!built) {
        result = "clé RSA : " + openssl_reason();
    } else if (const int bits = EVP_PKEY_get_bits(pkey); bits < 2048 || bits > 8192) {
        result = "clé RSA : taille de clé non acceptée (" + std::to_string(bits) + " bits)";
    } else {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        std::size_t size = 0;
        // The call with a null output only asks for the size. With a 2048-bit key, OAEP over SHA-1
        // takes at most 256 - 2 * 20 - 2 = 214 bytes, so a 16-byte key fits and gives 256 bytes.
        if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &size, key.data(), key.size()) == 1) {
            std::vector<std::uint8_t> out(size);
            if (EVP_PKEY_encrypt(ctx, out.data(), &size, key.data(), key.size()) == 1) {
                out.resize(size);
                result = std::move(out);
            }
        }
        EVP_PKEY_CTX_free(ctx);
        // Leaves no error of this attempt behind for the next openssl_reason call on this thread.
        ERR_clear_error();
    }
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(from_data);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(n);
    BN_free(e);
    return result;
}

std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
    // EVP_EncodeBlock also writes a terminating zero, hence the extra byte. 16 bytes give 24
    // characters, of which the two "=" are dropped, leaving 22.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::variant<AirPlayCrypto, std::string> AirPlayCrypto::create() {
    AirPlayCrypto crypto;
    if (RAND_bytes(crypto.key_.data(), 16) != 1 || RAND_bytes(crypto.iv_.data(), 16) != 1)
        return std::string("aléa indisponible");
    auto* ctx = EVP_CIPHER_CTX_new();
    // Padding is turned off because packets are encrypted in whole blocks and no final step is
    // run. The expanded key stays in the context, so later calls only supply the IV again.
    if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, crypto.key_.data(), crypto.iv_.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return std::string("AES-CBC indisponible");
    }
    crypto.context_ = ctx;
    // The size of this buffer is also the longest run of whole blocks that encrypt_in_place
    // accepts.
    crypto.scratch_.resize(2048);
    return crypto;
}

// The source gives up its context, so only one object frees it. A moved-from object refuses to
// encrypt a block or more.
AirPlayCrypto::AirPlayCrypto(AirPlayCrypto&& other) noexcept
    : key_(other.key_), iv_(other.iv_), context_(std::exchange(other.context_, nullptr)),
      scratch_(std::move(other.scratch_)) {}

AirPlayCrypto& AirPlayCrypto::operator=(AirPlayCrypto&& other) noexcept {
    // Without this test a self-move would free the context that it then goes on to keep.
    if (this != &other) {
        EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context_));
        key_ = other.key_;
        iv_ = other.iv_;
        context_ = std::exchange(other.context_, nullptr);
        scratch_ = std::move(other.scratch_);
    }
    return *this;
}

AirPlayCrypto::~AirPlayCrypto() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context_)); }

bool AirPlayCrypto::encrypt_in_place(std::span<std::uint8_t> data) noexcept {
    // Only whole blocks are encrypted: of 1000 bytes the first 992 are, and the last 8 stay in
    // clear. Fewer than 16 bytes count as success without touching the cipher.
    const std::size_t n = data.size() / 16 * 16;
    if (n == 0) return true;
    if (!context_ || n > scratch_.size()) return false;
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(context_);
    int written = 0;
    // Every packet starts the chain again from the session IV. The cipher
    // works in place (same input and output), so no copy is needed.
    return EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv_.data()) == 1 &&
           EVP_EncryptUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(n)) == 1 &&
           static_cast<std::size_t>(written) == n;
}

}  // namespace tavrelo::core::network_player::airplay
