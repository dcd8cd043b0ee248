#pragma once
// DSD over PCM: each channel's DSD bytes, two at a time, as the middle bytes
// of a 32-bit word whose top byte is the DoP marker (0x05 and 0xFA in turn,
// frame by frame). The words of the ring carry no marker; the render stream
// stamps it on the way to the device.

#include <cstdint>
#include <span>
#include <vector>

#include "core/audio_decoder/dsd/dsd_decoder.hpp"

namespace tavrelo::core::audio_decoder::dsd {

inline constexpr std::uint32_t kDopSilenceWord = 0x696900;  // the idle pattern in both bytes
inline constexpr std::uint8_t kDopMarkerEven = 0x05;
inline constexpr std::uint8_t kDopMarkerOdd = 0xFA;

// Frame-interleaved ring words of one block: for each pair of bytes of
// every channel, (b0 << 16) | (b1 << 8), b0 the older byte, most-significant
// bit oldest (bytes read least-significant bit first are reversed when
// `lsb_first`). An odd last byte is left out.
inline void pack_dop_block(const DsdBlock& block, bool lsb_first, std::vector<std::uint32_t>& words) {
    words.clear();
    if (block.empty()) return;
    const std::size_t pairs = block[0].size() / 2;
    words.reserve(pairs * block.size());
    for (std::size_t i = 0; i < pairs; ++i)
        for (const auto& channel : block) {
            std::uint8_t b0 = channel[2 * i];
            std::uint8_t b1 = channel[2 * i + 1];
            if (lsb_first) {
                b0 = reverse_bits(b0);
                b1 = reverse_bits(b1);
            }
            words.push_back(std::uint32_t{b0} << 16 | std::uint32_t{b1} << 8);
        }
}

}  // namespace tavrelo::core::audio_decoder::dsd
