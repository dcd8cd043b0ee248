#pragma once
// The player's transport commands: play a file (a podcast episode, a
// media-server track or a local file, through the playback service), pause
// and resume, stop, seek, and read the progress.

#include "commands/command.hpp"
#include "commands/playback/playback_args.hpp"

namespace tavrelo::commands::playback {

boost::asio::awaitable<Json> play_file(CommandContext& ctx, PathArgs args);
boost::asio::awaitable<Json> pause_play(CommandContext& ctx);
boost::asio::awaitable<Json> stop_play(CommandContext& ctx);
boost::asio::awaitable<Json> seek_to(CommandContext& ctx, PositionArgs args);
boost::asio::awaitable<Json> get_progress(CommandContext& ctx);

}  // namespace tavrelo::commands::playback
