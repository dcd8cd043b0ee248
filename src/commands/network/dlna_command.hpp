#pragma once
// The media server's commands: its stored settings, its status, its start,
// stop and restart on new settings, and its start at launch.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "commands/command.hpp"
#include "commands/network/network_args.hpp"
#include "app/app_state.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::commands::network {

inline constexpr std::string_view kDlnaCommandLogTarget = "tavrelo_lib::commands::network::dlna_command";
inline constexpr std::string_view kDefaultDlnaName = "Tavrelo Media Server";
inline constexpr std::uint16_t kDefaultDlnaPort = 8200;

// The four stored settings of the media server.
struct DlnaSettings {
    bool enabled = false;  // only the exact text "true"
    std::string friendly_name;
    std::uint16_t port = kDefaultDlnaPort;
    std::string uuid;  // without "uuid:"
};

// Reads the settings with their defaults; a missing UUID is made and stored
// first. Throws CommandError with "read <key>: …" or "write dlna_uuid: …".
boost::asio::awaitable<DlnaSettings> load_dlna_settings(std::shared_ptr<helper::database::Pool> pool);

// {"enabled", "friendly_name", "port", "uuid"}, in that order.
Json dlna_settings_json(const DlnaSettings& settings);

// The settings. Never looks at the server.
boost::asio::awaitable<Json> dlna_get_settings(CommandContext& ctx);
// Whether the server runs, with its name, port and (running) its URL.
boost::asio::awaitable<Json> dlna_status(CommandContext& ctx);
// Starts the server unless it runs, then stores `dlna_enabled` = "true".
boost::asio::awaitable<Json> dlna_start(CommandContext& ctx);
// Stops the server if it runs, then stores `dlna_enabled` = "false".
boost::asio::awaitable<Json> dlna_stop(CommandContext& ctx);
// `friendlyName?`, `port?`: stores them, then restarts a running server.
boost::asio::awaitable<Json> dlna_update_settings(CommandContext& ctx, DlnaSettingsArgs args);

// The start-up task: starts the server when `dlna_enabled` is "true";
// reports only through the log.
boost::asio::awaitable<void> dlna_autostart(state::AppState state);

// Stops the server of the slot, if any (the end of a process that must not
// wait for a listening server forever).
boost::asio::awaitable<void> stop_dlna_slot(state::AppState state);

// The ten-line message of an auto-start that found its port in use.
std::string dlna_port_in_use_message(std::uint16_t port);

}  // namespace tavrelo::commands::network
