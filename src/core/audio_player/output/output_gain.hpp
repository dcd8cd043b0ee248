#pragma once
// The gain of the bit-perfect paths: left alone at unity, so that samples
// reach the device untouched, with the fade-in that follows a seek.

#include <cstddef>
#include <cstdint>

namespace tavrelo::core::audio_player {

inline constexpr std::uint64_t kFadeSamples = 2048;

// Scales `count` samples by g × a and the fade (1/2048 … 1 over the samples
// still counted in `fade`, which decreases), clamped to [−1, 1]. With
// g × a exactly 1 and no fade pending the samples are not touched.
// Never allocates.
void apply_output_gain(float* samples, std::size_t count, float gain, std::uint64_t& fade, float factor) noexcept;

}  // namespace tavrelo::core::audio_player
