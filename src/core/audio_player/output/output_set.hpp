#pragma once
// The engines that may hold the local device — the shared stream, the
// exclusive engine and the DoP engine — and the one rule between them: one
// holds the device at a time. The set holds each engine's slot; the player
// owns the set (`Player::outputs`), so the engines live and close with it.
// Each engine outlives its tracks (the shared stream 30 s, the exclusive and
// DoP engines 5 s) so that the next track on the same device and format
// starts at once; a play path about to use an engine claims the device for
// it here, and the set closes the others first. No play path closes another
// engine itself.
// Every call blocks while an engine closes (its thread is joined): call it
// from a play thread or the exit, never from an output callback.

#include <cstdint>
#include <memory>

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

// Each engine's slot, defined by its engine (output/shared_engine.cpp,
// exclusive_engine.cpp, dop_engine.cpp). The slots are held by shared
// ownership: a thread an engine leaves behind (the shared stream's reopen
// and idle release, the DoP watchdog) keeps a weak hold of its slot and
// does nothing once the set is gone.
struct SharedEngineState;
struct ExclusiveEngineSlot;
struct DopEngineSlot;

class OutputSet {
public:
    OutputSet();
    // Every engine closes, as a claim for nobody does.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Closes every engine the claim leaves no room for (none of them open is
    // no error); idempotent.
    void claim(DeviceClaim claim);

    const std::shared_ptr<SharedEngineState>& shared_engine() const noexcept { return shared_; }
    ExclusiveEngineSlot& exclusive_engine() const noexcept { return *exclusive_; }
    const std::shared_ptr<DopEngineSlot>& dop_engine() const noexcept { return dop_; }

private:
    std::shared_ptr<SharedEngineState> shared_;
    std::shared_ptr<ExclusiveEngineSlot> exclusive_;
    std::shared_ptr<DopEngineSlot> dop_;
};

// The output set of the process's player (`the_player()`).
OutputSet& output_set();

// `output_set().claim(claim)`.
void claim_output_device(DeviceClaim claim);

}  // namespace tavrelo::core::audio_player
