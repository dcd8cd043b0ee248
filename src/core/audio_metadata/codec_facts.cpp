/*
 * Answers two questions about an FFmpeg stream: whether its codec is on a fixed list of integer
 * lossless codecs, and what bit depth its source has. The overload over AVCodecParameters gathers
 * the stated width and the extradata, then hands both to the three-argument one, which makes the
 * choice. Nothing here allocates stream state or decodes audio.
 */
#include "core/audio_metadata/codec_facts.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_par.h>
}

#include "core/audio_metadata/alac_config.hpp"

namespace tavrelo::core::audio_metadata {

bool is_lossless_integer_codec(AVCodecID codec) noexcept {
    switch (codec) {
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_S8_PLANAR:
    case AV_CODEC_ID_PCM_S16LE_PLANAR:
    case AV_CODEC_ID_PCM_S16BE_PLANAR:
    case AV_CODEC_ID_PCM_S24LE_PLANAR:
    case AV_CODEC_ID_PCM_S32LE_PLANAR:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
        return true;
    // A codec missing from the list counts as not lossless, so a new one has to be added by hand.
    default:
        return false;
    }
}

std::optional<std::uint32_t> source_bit_depth(AVCodecID codec, std::optional<std::uint32_t> bits_per_sample,
                                              std::span<const std::uint8_t> extra_data) noexcept {
    if (bits_per_sample)
        return bits_per_sample;
    // Reached only without a stated width, so the ALAC configuration never overrides one.
    if (codec == AV_CODEC_ID_ALAC && !extra_data.empty()) {
        if (auto config = read_alac_config(extra_data))
            return config->bit_depth;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> source_bit_depth(const AVCodecParameters& parameters) noexcept {
    std::optional<std::uint32_t> stated;
    if (parameters.bits_per_raw_sample > 0)
        stated = static_cast<std::uint32_t>(parameters.bits_per_raw_sample);
    else if (const int width = av_get_bits_per_sample(parameters.codec_id); width > 0)
        stated = static_cast<std::uint32_t>(width);
    // Stays an empty span when the pointer is null or the size is not positive, which keeps a
    // negative size from being cast to a huge length.
    std::span<const std::uint8_t> extra;
    if (parameters.extradata && parameters.extradata_size > 0)
        extra = {parameters.extradata, static_cast<std::size_t>(parameters.extradata_size)};
    return source_bit_depth(parameters.codec_id, stated, extra);
}

}  // namespace tavrelo::core::audio_metadata
