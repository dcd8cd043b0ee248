/*
 * Keeps the chosen AirPlay receiver in a slot inside the shared player: a selection swaps the new
 * value in under the slot's mutex, and a reader takes a copy.
 */
#include "core/network_player/airplay/selected_receiver.hpp"

#include <mutex>
#include <utility>

#include "core/audio_player/player.hpp"

namespace tavrelo::core::network_player::airplay {

namespace {

SelectedAirPlayReceiver& selected_airplay_receiver() { return audio_player::the_player().airplay_receiver; }

}  // namespace

void select_airplay_receiver(std::optional<AirPlayReceiver> receiver) {
    SelectedAirPlayReceiver& slot = selected_airplay_receiver();
    std::optional<AirPlayReceiver> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.receiver, std::move(receiver));
    }
    // The old record's texts are released outside the lock.
}

std::optional<AirPlayReceiver> current_airplay_receiver() {
    SelectedAirPlayReceiver& slot = selected_airplay_receiver();
    std::lock_guard lock(slot.mutex);
    // The return value is copied before the guard unlocks, so no selection can change it halfway.
    return slot.receiver;
}

}  // namespace tavrelo::core::network_player::airplay
