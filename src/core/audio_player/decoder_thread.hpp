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
#include "helper/ffmpeg/audio_decoder.hpp"

namespace tavrelo::core::audio_player {

// Above this much decoded audio (estimated from the duration) no memory copy
// is kept: the track plays through the ring alone, as the live radio does.
inline constexpr std::uint64_t kMemoryCopyLimit = 1ULL << 30;

// The estimated size in bytes of `seconds` of decoded output.
std::uint64_t estimated_decoded_bytes(double seconds, std::uint32_t output_rate, std::uint16_t output_channels) noexcept;

// Probes the container of a track source (64 KiB read-ahead, the hint as
// the name's extension) and takes its first audio stream. Throws
// std::runtime_error: FFmpeg's text, "Aucune piste audio trouvée", "Pas de
// sample rate détecté dans le fichier" or "Pas d'info channels dans le
// fichier".
helper::ffmpeg::AudioDecoder open_track_reader(TrackSource source);

// What the decoder thread of one track works with; built with designated
// initialisers by the play path.
struct DecoderJob {
    helper::ffmpeg::AudioDecoder source;
    RingProducer producer;
    TrackCells cells;
    FlagCell stop_requested;
    SecondsCell seek_request;
    SecondsCell duration;
    std::uint32_t output_rate = 0;
    std::uint16_t output_channels = 0;
    bool downloading = false;  // a seek far ahead restarts there instead of waiting
    bool live = false;         // no memory copy: the ring alone
};

// Runs until the end of the track, a stop or a fatal error. Answers none on
// success (read and decode failures are logged, not returned), or the error
// text when the decoder or the resampler cannot be created.
std::optional<std::string> decoder_thread_main(DecoderJob job);

}  // namespace tavrelo::core::audio_player
