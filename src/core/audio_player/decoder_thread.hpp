#pragma once
// The decoder thread of one PCM track: packets from the opened container
// become interleaved 32-bit floats at the output's rate and channel layout,
// delivered through the sample ring and, for files, into a memory copy of
// the whole track that the output reads from once it holds enough. The
// thread also serves seeks itself: instantly inside the decoded part, by
// re-seeking the reader beyond it (the skipped start is decoded after the
// end of the file).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/audio_player/track_sources.hpp"
#include "helper/ffmpeg/input_file.hpp"

struct AVCodecParameters;

namespace tavrelo::core::audio_player {

struct CodecParametersDeleter {
    void operator()(AVCodecParameters* p) const noexcept;
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

// Above this much decoded audio (estimated from the duration) no memory copy
// is kept: the track plays through the ring alone, as the live radio does.
inline constexpr std::uint64_t kMemoryCopyLimit = 1ULL << 30;

// The estimated size in bytes of `seconds` of decoded output.
std::uint64_t estimated_decoded_bytes(double seconds, std::uint32_t output_rate, std::uint16_t output_channels) noexcept;

// A container opened over a track source, its audio stream chosen.
struct OpenedReader {
    std::unique_ptr<helper::ffmpeg::InputFile> reader;
    CodecParametersPtr codec_params;
    std::uint32_t track_id = 0;  // the audio stream's index
    std::uint32_t source_rate = 0;
    std::size_t source_channels = 0;
    double duration = 0;  // seconds, 0 when unknown
};

// Probes the container (64 KiB read-ahead, the hint as the name's
// extension). Throws std::runtime_error: FFmpeg's text, "Aucune piste audio
// trouvée", "Pas de sample rate détecté dans le fichier" or "Pas d'info
// channels dans le fichier".
OpenedReader open_track_reader(TrackSource source);

struct DecoderJob {
    CodecParametersPtr codec_params;
    std::unique_ptr<helper::ffmpeg::InputFile> reader;
    RingProducer producer;
    std::shared_ptr<DecodedTrack> decoded_track;
    std::shared_ptr<std::atomic<bool>> full_buffer_ready;
    std::shared_ptr<std::atomic<bool>> full_buffer_active;
    std::shared_ptr<std::atomic<std::uint64_t>> output_position;
    std::shared_ptr<std::atomic<std::uint64_t>> buffer_read_index;
    FlagCell stop_requested;
    SecondsCell seek_request;
    std::shared_ptr<std::atomic<bool>> flush_request;
    SecondsCell duration;
    std::size_t source_channels = 0;
    std::uint32_t track_id = 0;
    std::uint32_t source_rate = 0;
    std::uint32_t output_rate = 0;
    std::uint16_t output_channels = 0;
    std::uint8_t downloading = 0;
    std::uint8_t live = 0;
};

// Runs until the end of the track, a stop or a fatal error. Answers none on
// success (read and decode failures are logged, not returned), or the error
// text when the decoder or the resampler cannot be created.
std::optional<std::string> decoder_thread_main(DecoderJob job);

}  // namespace tavrelo::core::audio_player
