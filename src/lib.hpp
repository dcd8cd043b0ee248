#pragma once
// The start-up sequence: logging, launch arguments, the database and the
// application state, then the window shell.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "state.hpp"

namespace tavrelo {

struct SpineOptions {
    std::vector<std::string> launch_args;  // the command line after the program name
    std::optional<std::int64_t> migrate_to;
};

// Logging, launch arguments, the data folder and `tavrelo.db`, the pool,
// the safety copy, the migrations, the start-up indexes and the album
// consolidation. A database that cannot be prepared ends the process
// through the fatal start-up message (exit code 1); this never returns then.
boost::asio::awaitable<state::AppState> start_spine(SpineOptions options);

// The whole program: runs until the window closes, shuts the runtime and the
// audio outputs down and answers the exit code.
int run_app(int argc, char** argv);

}  // namespace tavrelo
