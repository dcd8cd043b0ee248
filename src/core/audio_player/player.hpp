#pragma once
// The application's one player: the owner of every piece of playback state
// that outlives a track. The listener's playback settings, the local
// player's lock and flags, the note of the device found missing, the gapless
// state (switch, announcement, preload, hand-over record), the AirPlay
// receiver chosen, its session and the now-playing record waiting for it,
// the selected renderer's session, the network players the last search
// found, the remote tracks prepared for playback, the live radio session
// and the output
// engines (the output set) are its members, and the engines' waits are its
// timings; the functions of each module reach them through it instead of
// keeping slots of their own.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/output_set.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/network_player/airplay/now_playing.hpp"
#include "core/network_player/airplay/selected_receiver.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/network_players.hpp"
#include "core/network_player/renderer_state.hpp"
#include "core/radio/live_radio.hpp"
#include "core/remote/prepared_remote.hpp"

namespace tavrelo::core::audio_player {

// The waits of the output engines, fixed for a player's life. The program
// keeps these; a test builds a player with shorter ones.
struct PlayerTimings {
    // An idle shared stream gives its device back after this.
    std::chrono::milliseconds shared_idle_release{30'000};
    // A lost shared stream is tried again this often.
    std::chrono::milliseconds shared_reopen_interval{500};
    // An idle DoP engine closes its device after this.
    std::chrono::milliseconds dop_idle_close{5'000};
};

// The listener's playback settings: a track reads them when it starts, the
// outputs read the speed and the replay-gain factor as they play.
struct PlaybackSettings {
    // The exclusive-output, DoP and speed-mode switches in one word
    // (`output/preference.cpp`), so that a track never reads half a change.
    std::atomic<std::uint8_t> preference_bits{0};
    std::atomic<std::uint8_t> quality_profile{0};  // the resolved profile's byte
    std::atomic<float> speed{1.0F};                 // 0.5 to 3.0
    ReplayGainState replay_gain;
};

// The chosen device last found missing, so that its warning is written once.
struct MissingDeviceNote {
    std::mutex mutex;
    std::optional<std::string> name;
};

struct Player {
    // `flags` fills the local player's slot; without them it stays empty
    // until start-up publishes them. `outputs` are the engines of another
    // player this one takes over (a test that changes a wait half-way);
    // without them the player gets a set of its own.
    explicit Player(PlayerTimings timings = {}, SharedPlayerFlags flags = nullptr,
                    std::shared_ptr<OutputSet> outputs = nullptr);
    // The exit's playback part (`end`), if it has not run yet; then the
    // members go, in the reverse of their order.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The exit's playback part, once; the player stays in place for what
    // still asks for it and starts nothing more. The renderer's tasks are
    // shut out first (each ends at its next step without touching it); the
    // track playing stops while all it reads is still here, later plays are
    // refused and every play thread is joined (one a stop gave up waiting
    // for too); then the output engines give their devices back (unless the
    // set is another player's), the live radio session stops and the
    // AirPlay session ends with its TEARDOWN; last, the threads preparing
    // AirPlay's now-playing records are joined. Blocks for each (the
    // track's stop waits at most 3 s).
    void end();

    const PlayerTimings timings;
    PlaybackSettings settings;
    PlayerSlot local;
    MissingDeviceNote missing_device;
    GaplessState gapless;
    network_player::airplay::SelectedAirPlayReceiver airplay_receiver;
    network_player::airplay::AirPlaySessionSlot airplay_session;
    network_player::airplay::PendingNowPlaying airplay_now_playing;
    network_player::NetworkPlayerSlot renderer;
    network_player::KnownNetworkPlayers known_players;
    remote::PreparedRemotes prepared_remotes;
    radio::LiveRadioSlot live_radio;
    // The engines that may hold the local device; never empty. Last, so that
    // they close first: their threads read the members above until joined.
    const std::shared_ptr<OutputSet> outputs;

private:
    const bool owns_outputs_;  // `outputs` is this player's own set, not one taken over
    std::once_flag ended_;
};

// The process's player: the one made current (`CurrentPlayer`). The audio
// threads call it too: it takes no lock. A program without an application
// (a test, a benchmark) that made none gets one built on first use; once
// an application's player has been made (`AppPlayer`), asking with none
// current is a fault, which the assertions catch.
Player& the_player();

// Makes `player` the process's player for the guard's life, then gives the
// place back to the one current before. `player` must outlive the guard and
// every thread that was given it.
class CurrentPlayer {
public:
    explicit CurrentPlayer(Player& player) noexcept;
    ~CurrentPlayer();
    CurrentPlayer(const CurrentPlayer&) = delete;
    CurrentPlayer& operator=(const CurrentPlayer&) = delete;

private:
    Player* previous_;
};

// The application's player, made the process's player from its making until
// it goes (the program owns it alone from start-up on, `Spine::player`).
// The exit ends its playback first (`Player::end`) and lets it go only once
// everything that might still ask for it has stopped; its end gives the
// place back, then ends the player.
class AppPlayer {
public:
    explicit AppPlayer(SharedPlayerFlags flags, PlayerTimings timings = {});

    Player& player() noexcept { return player_; }

private:
    Player player_;
    CurrentPlayer current_;  // after the player: it gives the place back first
};

}  // namespace tavrelo::core::audio_player
