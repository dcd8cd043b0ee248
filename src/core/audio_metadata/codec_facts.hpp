#pragma once
// Facts about a decoded stream read from FFmpeg's codec parameters: whether
// its codec carries integer samples losslessly (a condition of bit-perfect
// playback) and the bit depth of the source.

#include <cstdint>
#include <optional>
#include <span>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecParameters;

namespace tavrelo::core::audio_metadata {

// True exactly for integer PCM (signed 8, 16, 24 and 32 bits, unsigned 8,
// 16 and 24 bits, either byte order, interleaved or planar), FLAC and ALAC.
// Unsigned 32-bit, floating-point, A-law and µ-law PCM, lossy codecs and
// DSD are not.
bool is_lossless_integer_codec(AVCodecID codec) noexcept;

// The bit depth of a source: `bits_per_sample` when the stream states one;
// else, for ALAC, the bit depth of its configuration in `extra_data` (none
// when that cannot be read); else none.
std::optional<std::uint32_t> source_bit_depth(AVCodecID codec, std::optional<std::uint32_t> bits_per_sample,
                                              std::span<const std::uint8_t> extra_data) noexcept;

// The same over a stream's codec parameters. The stated bits per sample is
// the precision of the samples (`bits_per_raw_sample`), or else the width
// that the codec itself fixes (PCM, ADPCM); 0 states nothing. The width the
// container gives (`bits_per_coded_sample`) is not one: MP4 files give every
// AAC stream a width of 16.
std::optional<std::uint32_t> source_bit_depth(const AVCodecParameters& parameters) noexcept;

}  // namespace tavrelo::core::audio_metadata
