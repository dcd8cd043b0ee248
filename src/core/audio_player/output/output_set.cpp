/*
 * Turns a claim into a mask of engines and closes those through the slots the set owns. The free
 * functions do the same on the set of the process's player.
 */
#include "core/audio_player/output/output_set.hpp"

#include "core/audio_player/output/dop_engine.hpp"
#include "core/audio_player/output/exclusive_engine.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/player.hpp"

namespace tavrelo::core::audio_player {

namespace {

enum OutputEngineBit : std::uint8_t { kDopEngineBit = 1, kSharedEngineBit = 2, kExclusiveEngineBit = 4 };

// The engines each claim closes.
std::uint8_t engines_closed_by(DeviceClaim claim) noexcept {
    // A PCM track closes only DoP, because its later claim for the shared or exclusive engine
    // closes the other one.
    switch (claim) {
        case DeviceClaim::PcmTrack: return kDopEngineBit;
        case DeviceClaim::Shared: return kDopEngineBit | kExclusiveEngineBit;
        case DeviceClaim::Exclusive:
        case DeviceClaim::AirPlay: return kDopEngineBit | kSharedEngineBit;
        case DeviceClaim::DsdTrack: return kSharedEngineBit | kExclusiveEngineBit;
        case DeviceClaim::DsdStream:
        // Leaves the switch for the full mask, as a value outside the enumerators would.
        case DeviceClaim::Nobody: break;
    }
    return kDopEngineBit | kSharedEngineBit | kExclusiveEngineBit;
}

}  // namespace

OutputSet::OutputSet()
    : shared_(new_shared_engine_state()), exclusive_(new_exclusive_engine_slot()), dop_(new_dop_engine_slot()) {}

// Runs while the slots are still alive, since members are destroyed after the body.
OutputSet::~OutputSet() { claim(DeviceClaim::Nobody); }

void OutputSet::claim(DeviceClaim claim) {
    const std::uint8_t closed = engines_closed_by(claim);
    if (closed & kDopEngineBit) close_dop_engine(*dop_);
    if (closed & kSharedEngineBit) close_shared_output(*shared_);
    if (closed & kExclusiveEngineBit) stop_exclusive_engine(*exclusive_);
}

OutputSet& output_set() { return *the_player().outputs; }

void claim_output_device(DeviceClaim claim) { output_set().claim(claim); }

}  // namespace tavrelo::core::audio_player
