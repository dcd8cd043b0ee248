#pragma once
// The playback service: what it takes to start a path on the player that
// plays now, the local one or a renderer. `play_path` is the whole play of
// a file the listener picked (a podcast episode still downloading, a
// media-server track, a local file); `start_playback` the last step of it,
// which the radio reuses for its live stream. `stop_playback` and
// `set_playback_volume` are the transport's stop and volume, wherever it
// plays.
//
// Lock order: the player's lock before the device cell's lock and before
// the live-radio and AirPlay slot locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::playback {

// The live radio's own pseudo-path: playing it leaves the station running.
inline constexpr std::string_view kLiveRadioPath = "tavrelo-radio://live";

// Starts `path` on the local player: any other path than the live radio's
// ends the live radio first. While a track is active the request toggles
// its pause instead. Failures are logged and sent as events; never throws.
boost::asio::awaitable<void> start_playback(const AppHandle* app, std::string path);

// Stops the local player when it plays (waiting up to 3 s for its thread);
// nothing before start-up has built the player. Blocks: asynchronous
// callers run it on the blocking pool.
void stop_local_player();

// Each play_path call takes the next number; only the newest call whose
// remote track is ready plays it.
inline std::atomic<std::uint64_t> play_generation{0};

// How long play_path waits for an episode that is still downloading.
struct EpisodeWaitLimits {
    std::uint64_t stream_start_bytes = 393'216;
    std::chrono::milliseconds stream_limit = std::chrono::seconds(30);
    std::chrono::milliseconds download_limit = std::chrono::seconds(3600);
};
EpisodeWaitLimits& episode_wait_limits();

// Plays `path`, replacing what plays here: an episode of the podcasts
// folder not yet on disk is waited for (whole for a renderer or in the
// "download" play mode, its first bytes otherwise), a media-server track
// is fetched, an episode gets its podcast's speed, and a newer call takes
// over at each wait. Failures are logged and sent as events
// ("podcast-error", "server-play-error"). `pool` may be null
// (no catalogue yet): then only a file on disk or a remote path plays.
boost::asio::awaitable<void> play_path(const AppHandle* app, std::shared_ptr<helper::database::Pool> pool,
                                       std::string path);

// Stops the live radio, then the local player or the renderer's session;
// the wait for the play thread runs on the blocking pool. The session ends
// here whatever the renderer does, but a renderer that did not take the
// Stop may play on: then its error text, else none.
boost::asio::awaitable<std::optional<std::string>> stop_playback();

// Sets the local player's volume (capped at 100) and saves it as the volume
// to start with; a configuration file that cannot be read or written is
// left as it is. On a renderer, its own volume: the error text when it did
// not take it or has no volume control.
boost::asio::awaitable<std::optional<std::string>> set_playback_volume(std::uint8_t level);

}  // namespace tavrelo::service::playback
