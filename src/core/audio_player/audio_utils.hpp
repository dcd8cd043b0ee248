#pragma once
// Sample blocks shared by the decoding threads: the fixed channel map used
// whenever a source's channel count differs from the output's; and the
// conversion of computed frame and byte counts.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace tavrelo::core::audio_player {

// A computed count as an unsigned 64-bit number, rounded down: 0 for
// negative values and NaN, the largest value for anything at or past 2^64.
constexpr std::uint64_t saturate_u64(double v) noexcept {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Fills `destination` frame by frame from `source`; `destination` holds
// (source.size() / source_channels) × destination_channels samples.
void remix_channels(std::span<const float> source, std::size_t source_channels, std::span<float> destination,
                    std::size_t destination_channels);

// The same into a new block.
std::vector<float> remix_channels(std::span<const float> source, std::size_t source_channels,
                                  std::size_t destination_channels);

}  // namespace tavrelo::core::audio_player
