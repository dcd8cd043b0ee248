#pragma once
// The DSD thread of a PCM-converted DSD track: reads the opened DSF or DFF
// reader, converts every channel to PCM at the intermediate rate, resamples
// to the device rate, remixes to the device's channels and pushes the
// samples into the track's ring. It also serves seeks and stops.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/audio_decoder/dsd/dsd_decoder.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/track_cells.hpp"

namespace tavrelo::core::audio_decoder::dsd {

struct DsdThreadJob {
    std::unique_ptr<DsdDecoder> decoder;
    audio_player::RingProducer producer;
    audio_player::FlagCell stop_requested;
    audio_player::SecondsCell seek_request;  // kNoSeekRequest when none
    std::shared_ptr<std::atomic<std::uint64_t>> frames_played;
    double duration = 0;
    audio_player::FlagCell flush_requested;
    std::uint32_t output_rate = 0;
    std::uint16_t output_channels = 0;
    audio_player::AudioQualityProfile profile = audio_player::AudioQualityProfile::High;
};

// The thread's body. Returns no error after the end of the file or a stop;
// otherwise the reader's error, or InvalidConfig for the converter's or the
// resampler's set-up.
std::optional<DsdError> dsd_playback_thread_main(DsdThreadJob job);

}  // namespace tavrelo::core::audio_decoder::dsd
