#pragma once
// Native DSD to converters that take DSD over PCM (DoP): the DSD bytes go
// untouched, two per channel per 24-bit sample under an alternating marker
// byte, through an exclusive stream at the carrier rate (DSD rate ÷ 16).
// No volume, gain or conversion is applied on this path.
//
// One engine at most lives in an output set. It stays open between tracks of
// the same carrier rate, channel count and device, so the converter keeps
// its lock and the 2.5 s warm-up is played once; it is rebuilt for another
// key, closed 5 s after the last track, and closed before any PCM track.
//
// DoP is not an `AudioOutput` (output/audio_output.hpp): its engine runs the
// whole track (`dop_play`) instead of being handed one. It keeps that
// contract duty by duty all the same:
//   the detach (~AudioOutput)  the track's end lets the engine go as a
//       detach does: the track's decode thread is stopped and joined, a
//       stopped track's samples are flushed (`reuse_flush`), a track that
//       ran out leaves its tail to play; the engine stays open for the next
//       track of the same key and closes on its own once idle
//       (`PlayerTimings::dop_idle_close`); a failed engine closes at once.
//       Never throws.
//   open  the start reuses the engine of the same carrier rate, channels and
//       device, else closes it and builds one, waiting at most 3 s for its
//       stream to start; a failure is answered ("DoP engine: …", the player
//       left at rest), never thrown. Reuse is its idempotence: a second
//       track of the same key opens nothing.
//   sample_rate, channels, device_name  the carrier rate (DSD rate ÷ 16), the
//       track's channels and `DopTrack::device_name`, reported once the
//       engine runs ("ALSA DoP", bit-perfect).
//   output_bits  24: 16 DSD bits and the marker byte in each sample.
// Where it goes further: the decoder is read by the engine's own decode
// thread (no ring of the track's), nothing changes the samples (volume,
// gain, speed), a seek is taken by that thread from the player's request,
// and a device lost under the track is an output lost ("audio-output-lost")
// as the exclusive PCM path says it, the track then ended.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/audio_decoder/dsd/dsd_decoder.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/output_set.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::core::audio_player {

struct DopTrack {
    std::unique_ptr<audio_decoder::dsd::DsdDecoder> decoder;
    std::string path;             // the requested path, sent with "playback-ended"
    bool lsb_first = true;        // the reader's bytes carry their earliest bit in bit 0
    std::uint32_t dsd_rate = 0;
    std::uint8_t channels = 0;
    std::uint32_t carrier_rate = 0;
    std::string device_name;      // the device's display name: the stream's target and the reuse key
    double duration = 0;
};

// Plays one track as DoP until it ends or is stopped. Answers none, or the
// failure text "DoP engine: …" when the engine could not open. A device
// that fails while the track plays is a lost output: "audio-output-lost"
// {device, fallback null}, then "playback-ended", and no failure answered.
std::optional<std::string> dop_play(const AppHandle* app, DopTrack track, const SharedPlayerFlags& player);
// The same on the engine slot of a given player's output set, whose idle
// engine closes after `idle_close` (the player's `dop_idle_close`).
std::optional<std::string> dop_play(const std::shared_ptr<DopEngineSlot>& slot, std::chrono::milliseconds idle_close,
                                    const AppHandle* app, DopTrack track, const SharedPlayerFlags& player);

// The DoP engine's slot, made empty for an output set.
std::shared_ptr<DopEngineSlot> new_dop_engine_slot();

// Closes the engine of `slot`, if one is open. The output set calls it before
// another engine takes the device.
void close_dop_engine(DopEngineSlot& slot);
// The same for the process's player's output set.
void close_dop_engine();

// Whether the device takes DoP at the carrier rate: asked on a worker
// thread; any failure counts as no.
bool probe_dop_support(std::uint32_t carrier_rate, std::uint8_t channels, const std::string& device_name);

// Whether an engine of the process's player's output set is open now, and
// how many engines that set opened so far.
bool dop_engine_open();
std::uint64_t dop_engines_built();

}  // namespace tavrelo::core::audio_player
