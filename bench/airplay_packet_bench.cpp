// One AirPlay audio packet's work (float conversion, uncompressed ALAC
// framing and AES-128-CBC of its first 1,408 bytes) against a plain
// float-to-int16 loop plus the same EVP AES-128-CBC of 1,408 bytes, in the
// same run (target: at most 2x). Each figure is the best of several runs of
// 10,000 packets.
//
//   airplay_packet_bench

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <variant>
#include <vector>

#include <openssl/evp.h>

#include "best_of.hpp"
#include "core/network_player/airplay/crypto.hpp"
#include "core/network_player/airplay/sender.hpp"

namespace {

using namespace tavrelo::core::network_player::airplay;

// Both timed loops add one byte of every packet's ciphertext here. Volatile accesses cannot be
// dropped, so the compiler has to keep the work that yields those bytes.
volatile std::uint32_t airplay_bench_sink = 0;

}  // namespace

int main() {
    constexpr int kPackets = 10'000;
    std::array<float, 704> samples{};
    // The sine peaks at 0.8, so the scaled value stays within 0.8 * 32767 = 26213.6 and the
    // reference's bare cast needs no clamp.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.8f;
    std::array<std::int16_t, 704> pcm{};
    std::vector<std::uint8_t> payload;
    payload.reserve(1500);
    auto made = AirPlayCrypto::create();
    if (!std::holds_alternative<AirPlayCrypto>(made)) {
        std::printf("no cipher: %s\n", std::get<std::string>(made).c_str());
        return 1;
    }
    auto& crypto = std::get<AirPlayCrypto>(made);

    // Set up once, outside the timing: the key schedule stays in the context and each packet only
    // changes the IV. 1,408 bytes are exactly 88 AES blocks of 16, so with padding off no partial
    // block is left over and no final call is needed.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, crypto.key().data(), crypto.iv().data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::array<std::uint8_t, 1408> plain{}, cipher{};

    const int runs = 9;
    const double reference = tavrelo::bench::best_of(runs, [&] {
        for (int p = 0; p < kPackets; ++p) {
            for (std::size_t i = 0; i < samples.size(); ++i) pcm[i] = static_cast<std::int16_t>(samples[i] * 32767.0f);
            std::copy_n(reinterpret_cast<const std::uint8_t*>(pcm.data()), plain.size(), plain.begin());
            int written = 0;
            // Null cipher and key keep what the context holds; passing the IV restarts the CBC
            // chain, so packets do not chain into each other.
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, crypto.iv().data());
            EVP_EncryptUpdate(ctx, cipher.data(), &written, plain.data(), static_cast<int>(plain.size()));
            airplay_bench_sink = airplay_bench_sink + cipher[static_cast<std::size_t>(p) % cipher.size()];
        }
    });
    const double ours = tavrelo::bench::best_of(runs, [&] {
        for (int p = 0; p < kPackets; ++p) {
            // The order matters: encryption overwrites the payload, so a fresh frame is written
            // from the samples for each packet rather than ciphertext being encrypted again.
            convert_airplay_samples(samples, pcm);
            write_alac_frame(pcm, payload);
            crypto.encrypt_in_place(payload);
            airplay_bench_sink = airplay_bench_sink + payload[static_cast<std::size_t>(p) % payload.size()];
        }
    });
    EVP_CIPHER_CTX_free(ctx);
    const double ratio = ours / reference;
    std::printf("%-44s %9.3f ms  reference %9.3f ms  ratio %.3f  (target <= 2.00) %s\n",
                "10,000 packets: convert, frame, encrypt", ours, reference, ratio, ratio <= 2.0 ? "ok" : "MISSED");
    return ratio <= 2.0 ? 0 : 1;
}
