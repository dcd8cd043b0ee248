#pragma once
// The transport requests the commands share: the stop of everything that
// plays and the volume, with the player's lock taken the same way by every
// caller. Starting a path is the playback service's
// (service/playback/playback_service.hpp).
//
// Lock order: the player's lock before the device cell's lock and before
// the live-radio and AirPlay slot locks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace tavrelo::core::settings_manager {
struct Config;
}

namespace tavrelo::commands::playback {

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

// Runs one read-change-write of the per-user configuration file, one at a
// time within the process, so that overlapping changes keep each other.
// Errors are swallowed.
void change_config(const std::function<void(core::settings_manager::Config&)>& change) noexcept;

}  // namespace tavrelo::commands::playback
