#pragma once
// The start-up sequence: logging, launch arguments, the database and the
// application state, then the window shell.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/audio_player/player.hpp"
#include <future>

#include "state.hpp"

namespace tavrelo {

struct SpineOptions {
    std::vector<std::string> launch_args;  // the command line after the program name
    std::optional<std::int64_t> migrate_to;
};

// What the start-up makes: the state the commands receive, and the
// application's player, which the program owns alone. The player is the
// process's player from its making until its end. The program ends its
// playback at the exit (`core::audio_player::Player::end`) before the
// services the track may still speak to stop, and lets the player go once
// its runtimes have stopped, so that nothing asks for a player that is gone.
struct Spine {
    state::AppState state;
    std::unique_ptr<core::audio_player::AppPlayer> player;
    // Ready once the start's sealing of secret settings left in clear has
    // ended. It runs beside the start, since a desktop keyring may hold it
    // behind a prompt; a short run (the command driver) waits for it a
    // moment before it quits.
    std::shared_future<void> sealing;
};

// Logging, launch arguments, the data folder and `tavrelo.db`, the pool,
// the safety copy, the migrations, the start-up indexes and the album
// consolidation, then the player. A database that cannot be prepared ends
// the process through the fatal start-up message (exit code 1); this never
// returns then.
boost::asio::awaitable<Spine> start_spine(SpineOptions options);

// The whole program: runs until the window closes, shuts the runtime and the
// audio outputs down and answers the exit code.
int run_app(int argc, char** argv);

}  // namespace tavrelo
