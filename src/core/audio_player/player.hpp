#pragma once
// The application's one player: the owner of every piece of playback state
// that outlives a track. The local player's lock and flags, the gapless
// state (switch, announcement, preload, hand-over record), the AirPlay
// session, the selected renderer's session and the live radio session are
// its members; the functions of each module reach them through it instead of
// keeping slots of their own.

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/preload.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/renderer_state.hpp"
#include "core/radio/live_radio.hpp"

namespace tavrelo::core::audio_player {

struct Player {
    PlayerSlot local;
    GaplessState gapless;
    network_player::airplay::AirPlaySessionSlot airplay_session;
    network_player::NetworkPlayerSlot renderer;
    radio::LiveRadioSlot live_radio;
};

// The process's player, built on first use.
Player& the_player();

}  // namespace tavrelo::core::audio_player
