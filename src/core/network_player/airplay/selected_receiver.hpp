#pragma once
// The AirPlay receiver the user selected: the player's slot behind a lock
// (`SelectedAirPlayReceiver`), written by the network-player selection and
// read by the commands that need the receiver.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tavrelo::core::network_player::airplay {

// A receiver found on the local network.
struct AirPlayReceiver {
    std::string id;     // "airplay:" and the announced service name
    std::string name;   // the display name
    std::string model;  // the "am" text of the announcement; empty when absent
    std::array<std::uint8_t, 4> address{};  // IPv4
    std::uint16_t port = 0;                 // RTSP
    bool encrypted = false;
    bool metadata_text = false;
    bool metadata_artwork = false;
    bool metadata_progress = false;

    bool operator==(const AirPlayReceiver&) const = default;
};

// The selection's part of the player (`audio_player::Player`).
struct SelectedAirPlayReceiver {
    std::mutex mutex;
    std::optional<AirPlayReceiver> receiver;
};

// Replaces the selected receiver (none: no AirPlay receiver selected).
void select_airplay_receiver(std::optional<AirPlayReceiver> receiver);

// A copy of the selected receiver, or none. Holds the slot's lock only for
// the copy. A writer that fails never leaves the lock held (the lock is
// released by its guard), so a reader always gets the last complete value.
std::optional<AirPlayReceiver> current_airplay_receiver();

}  // namespace tavrelo::core::network_player::airplay
