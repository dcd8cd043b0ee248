#pragma once
// The player's transport commands: play a file (a podcast episode, a
// media-server track or a local file), pause and resume, stop, seek, and
// read the progress.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "commands/command.hpp"
#include "commands/playback/playback_args.hpp"

namespace tavrelo::commands::playback {

// Each play_file call takes the next number; only the newest call whose
// remote track is ready plays it.
inline std::atomic<std::uint64_t> play_generation{0};

// How long play_file waits for an episode that is still downloading.
struct EpisodeWaitLimits {
    std::uint64_t stream_start_bytes = 393'216;
    std::chrono::milliseconds stream_limit = std::chrono::seconds(30);
    std::chrono::milliseconds download_limit = std::chrono::seconds(3600);
};
EpisodeWaitLimits& episode_wait_limits();

boost::asio::awaitable<Json> play_file(CommandContext& ctx, PathArgs args);
boost::asio::awaitable<Json> pause_play(CommandContext& ctx);
boost::asio::awaitable<Json> stop_play(CommandContext& ctx);
boost::asio::awaitable<Json> seek_to(CommandContext& ctx, PositionArgs args);
boost::asio::awaitable<Json> get_progress(CommandContext& ctx);

}  // namespace tavrelo::commands::playback
