#pragma once
// The export file of settings, profiles, playlists and liked tracks.

#include "commands/command.hpp"

namespace tavrelo::commands::playlist {

// `path`: writes the file (beside, then renamed over); ExportSummary.
boost::asio::awaitable<Json> export_settings_and_playlists(CommandContext& ctx);

}  // namespace tavrelo::commands::playlist
