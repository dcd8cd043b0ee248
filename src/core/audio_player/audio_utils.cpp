/*
 * Converts interleaved float samples from one channel count to another, frame by frame, with fixed
 * gains and no state kept between calls. The span overload does the mixing in storage the caller
 * owns; the vector overload sizes a new block for it. Pairs of counts without a mix of their own,
 * equal counts included, fall through to a plain copy.
 */
#include "core/audio_player/audio_utils.hpp"

#include <cstring>

namespace tavrelo::core::audio_player {

void remix_channels(std::span<const float> source, std::size_t sc, std::span<float> destination, std::size_t dc) {
    if (sc == 0 || dc == 0) return;
    // Only whole frames that fit on both sides are handled: 1000 source samples at 6 channels give
    // 166 frames, and the last 4 samples are ignored.
    const std::size_t frames = std::min(source.size() / sc, destination.size() / dc);
    const float* s = source.data();
    float* d = destination.data();
    auto soften = [](float x, float factor) {
        x = x * factor;
        return x * -0.0025F + x;
    };
    for (std::size_t i = 0; i < frames; ++i, s += sc, d += dc) {
        if (sc == 1 && dc == 2) {
            d[0] = d[1] = s[0];
        } else if (sc == 2 && (dc == 6 || dc == 8)) {
            const float f = dc == 6 ? 0.97F : 0.95F;
            d[0] = s[0] * 0.48F;
            d[1] = s[1] * 0.48F;
            d[2] = soften((s[0] + s[1]) * 0.25F, f);
            d[3] = soften((s[0] + s[1]) * 0.12F, f);
            d[4] = soften(s[0] * 0.25F + s[1] * -0.05F, f);
            d[5] = soften(s[1] * 0.25F + s[0] * -0.05F, f);
            if (dc == 8) {
                d[6] = soften(s[0] * 0.2F, f);
                d[7] = soften(s[1] * 0.2F, f);
            }
        } else if (sc == 3 && dc == 2) {
            const float c = s[2] * 0.707F;
            d[0] = (s[0] + c) * 0.707F;
            d[1] = (s[1] + c) * 0.707F;
        } else if (sc == 4 && dc == 2) {
            d[0] = (s[0] + s[2] * 0.707F) * 0.707F;
            d[1] = (s[1] + s[3] * 0.707F) * 0.707F;
        } else if (sc == 5 && dc == 2) {
            const float c = s[2] * 0.707F;
            d[0] = (s[0] + c + s[3] * 0.707F) * 0.5F;
            d[1] = (s[4] * 0.707F + (s[1] + c)) * 0.5F;
        } else if (sc == 6 && dc == 2) {
            const float c = s[2] * 0.707F;
            const float l = s[3] * 0.5F;
            d[0] = (s[0] + c + s[4] * 0.707F + l) * 0.5F;
            d[1] = (l + (s[1] + c + s[5] * 0.707F)) * 0.5F;
        } else {
            // Shared channels are copied and extra ones zeroed, so mono into 6 channels fills the
            // first and silences five.
            const std::size_t n = std::min(sc, dc);
            std::memcpy(d, s, n * sizeof(float));
            for (std::size_t k = n; k < dc; ++k) d[k] = 0.0F;
        }
    }
}

std::vector<float> remix_channels(std::span<const float> source, std::size_t sc, std::size_t dc) {
    // A zero `sc` gives an empty block instead of a division by zero.
    std::vector<float> out(sc ? source.size() / sc * dc : 0);
    remix_channels(source, sc, out, dc);
    return out;
}

}  // namespace tavrelo::core::audio_player
