#pragma once
// The sample-rate converter of one decoded stream. The caller feeds
// interleaved blocks of any length and gets interleaved output back, with no
// start-up delay and with the exact length: over a whole stream the output
// holds round(N × output rate ÷ input rate) frames for N input frames.
// Inside, the converter runs on fixed chunks of input whose size follows the
// quality profile and the output rate.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/audio_player/track_cells.hpp"

namespace tavrelo::helper::soxr {
class SoxrConverter;
}

namespace tavrelo::core::audio_resampler {

using audio_player::AudioQualityProfile;

// "Erreur resampler: {}" with the converter's own text.
class ResamplerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ChunkPlan {
    std::size_t chunk_frames = 0;
    std::size_t sub_chunks = 0;
};
// The input frames per conversion call and the sub-chunk count of the
// profile at `output_rate`.
ChunkPlan chunk_plan(AudioQualityProfile profile, std::uint32_t output_rate) noexcept;

class AudioResampler {
public:
    AudioResampler(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t channels,
                   AudioQualityProfile profile);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    std::size_t channels() const noexcept { return channels_; }
    std::size_t chunk_frames() const noexcept { return chunk_frames_; }
    std::uint64_t frames_in() const noexcept { return frames_in_; }
    std::uint64_t frames_out() const noexcept { return frames_out_; }

private:
    friend std::vector<float> resample_block(AudioResampler&, std::span<const float>);
    friend void reset_resampler(AudioResampler&);
    friend std::vector<float> flush_resampler(AudioResampler&);

    void convert_chunk(std::vector<float>& out);

    std::unique_ptr<helper::soxr::SoxrConverter> converter_;
    std::vector<std::vector<float>> pending_;  // planar, one per channel
    std::size_t pending_start_ = 0;            // frames of `pending_` already converted
    std::size_t channels_;
    std::size_t chunk_frames_;
    std::size_t delay_left_ = 0;
    std::size_t initial_delay_ = 0;
    std::uint64_t frames_in_ = 0;
    std::uint64_t frames_out_ = 0;
    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
    std::vector<std::vector<float>> out_planes_;
};

// Null when the rates are equal (samples pass through untouched). Throws
// ResamplerError when the converter cannot be built.
std::unique_ptr<AudioResampler> create_resampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                                 std::size_t channels, AudioQualityProfile profile);

// Interleaved output produced so far from a block of whole frames (possibly
// empty).
std::vector<float> resample_block(AudioResampler& resampler, std::span<const float> block);
// Forgets everything in flight (after a seek).
void reset_resampler(AudioResampler& resampler);
// The tail of the stream: the remainder of the input and of the filter, cut
// so that the whole output has its exact length.
std::vector<float> flush_resampler(AudioResampler& resampler);

}  // namespace tavrelo::core::audio_resampler
