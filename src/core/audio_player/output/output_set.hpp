#pragma once
// The engines that may hold the local device — the shared stream, the
// exclusive engine and the DoP engine — and the one rule between them: one
// holds the device at a time. Each engine outlives its tracks (the shared
// stream 30 s, the exclusive and DoP engines 5 s) so that the next track on
// the same device and format starts at once; a play path about to use an
// engine claims the device for it here, and the set closes the others
// first. No play path closes another engine itself.
// Every call blocks while an engine closes (its thread is joined): call it
// from a play thread or the exit, never from an output callback.

#include <cstdint>

namespace tavrelo::core::audio_player {

enum class DeviceClaim : std::uint8_t {
    PcmTrack,   // a PCM track is about to choose its engine: the DoP engine goes
    Shared,     // the shared stream: the exclusive engine goes
    Exclusive,  // the exclusive engine: the shared stream goes
    AirPlay,    // a receiver plays the track: the shared stream goes
    DsdTrack,   // a DSD track, as DoP or on a stream of its own: shared and exclusive go
    DsdStream,  // a DSD track converted to PCM on a stream of its own: every engine goes
    Nobody,     // the exit: every engine goes
};

// Closes every engine the claim leaves no room for (none of them open is
// no error); idempotent.
void claim_output_device(DeviceClaim claim);

}  // namespace tavrelo::core::audio_player
