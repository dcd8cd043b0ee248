#include "core/network_player/airplay/selected_receiver.hpp"

#include <mutex>
#include <utility>

namespace tavrelo::core::network_player::airplay {

namespace {

struct Slot {
    std::mutex mutex;
    std::optional<AirPlayReceiver> receiver;
};

Slot& selected_airplay_receiver() {
    static Slot slot;
    return slot;
}

}  // namespace

void select_airplay_receiver(std::optional<AirPlayReceiver> receiver) {
    Slot& slot = selected_airplay_receiver();
    std::optional<AirPlayReceiver> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.receiver, std::move(receiver));
    }
    // The old record's texts are released outside the lock.
}

std::optional<AirPlayReceiver> current_airplay_receiver() {
    Slot& slot = selected_airplay_receiver();
    std::lock_guard lock(slot.mutex);
    return slot.receiver;
}

}  // namespace tavrelo::core::network_player::airplay
