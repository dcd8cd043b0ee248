#include "core/audio_player/player.hpp"

#include <utility>

namespace tavrelo::core::audio_player {

namespace {

// The one owner's place; empty while the player built on first use serves.
std::atomic<Player*> g_current_player{nullptr};

}  // namespace

Player::Player(PlayerTimings player_timings, SharedPlayerFlags flags, std::shared_ptr<OutputSet> taken_outputs)
    : timings(player_timings), outputs(taken_outputs ? std::move(taken_outputs) : std::make_shared<OutputSet>()) {
    local.player = std::move(flags);
}

Player::~Player() {
    // The renderer's tasks may be waiting on the runtime: none touches the
    // player once this returns.
    renderer.task_gate->close();
    {
        std::lock_guard lock(local.mutex);
        if (local.player) stop_player(*local.player);
    }
    local.join_play_threads();
}

Player& the_player() {
    if (Player* current = g_current_player.load(std::memory_order_acquire)) return *current;
    // Never destroyed: a thread of a track may still reach it at the exit.
    static Player& built = *new Player;
    return built;
}

CurrentPlayer::CurrentPlayer(Player& player) noexcept
    : previous_(g_current_player.exchange(&player, std::memory_order_acq_rel)) {}

CurrentPlayer::~CurrentPlayer() { g_current_player.store(previous_, std::memory_order_release); }

AppPlayer::AppPlayer(SharedPlayerFlags flags, PlayerTimings timings)
    : player_(timings, std::move(flags)), current_(player_) {}

}  // namespace tavrelo::core::audio_player
