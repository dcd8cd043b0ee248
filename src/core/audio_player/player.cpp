#include "core/audio_player/player.hpp"

#include <cassert>
#include <utility>

namespace tavrelo::core::audio_player {

namespace {

// The one owner's place; empty while the player built on first use serves.
std::atomic<Player*> g_current_player{nullptr};
// Whether an application's player was ever made: from then on, the process
// has no use for a player built on first use.
std::atomic<bool> g_application_player{false};

}  // namespace

Player::Player(PlayerTimings player_timings, SharedPlayerFlags flags, std::shared_ptr<OutputSet> taken_outputs)
    : timings(player_timings),
      outputs(taken_outputs ? std::move(taken_outputs) : std::make_shared<OutputSet>()),
      owns_outputs_(outputs.use_count() == 1) {
    local.player = std::move(flags);
}

Player::~Player() { end(); }

void Player::end() {
    std::call_once(ended_, [this] {
        // The renderer's tasks may be waiting on the runtime: none touches
        // the player once this returns.
        renderer.task_gate->close();
        local.end();
        if (owns_outputs_) outputs->claim(DeviceClaim::Nobody);
        live_radio.end();
        if (auto open = airplay_session.take()) network_player::airplay::stop_airplay_session(std::move(*open));
        airplay_now_playing.end();
    });
}

Player& the_player() {
    if (Player* current = g_current_player.load(std::memory_order_acquire)) return *current;
    assert(!g_application_player.load(std::memory_order_relaxed) && "no current player in an application");
    // Never destroyed: a thread of a track may still reach it at the exit.
    static Player& built = *new Player;
    return built;
}

CurrentPlayer::CurrentPlayer(Player& player) noexcept
    : previous_(g_current_player.exchange(&player, std::memory_order_acq_rel)) {}

CurrentPlayer::~CurrentPlayer() { g_current_player.store(previous_, std::memory_order_release); }

AppPlayer::AppPlayer(SharedPlayerFlags flags, PlayerTimings timings)
    : player_(timings, std::move(flags)), current_(player_) {
    g_application_player.store(true, std::memory_order_relaxed);
}

}  // namespace tavrelo::core::audio_player
