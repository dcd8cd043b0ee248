#pragma once
// The export file of settings, profiles, playlists and liked tracks: its
// writing, its preview and its import.

#include "commands/command.hpp"
#include "commands/playlist/playlist_args.hpp"

namespace tavrelo::commands::playlist {

// `path`: writes the file (beside, then renamed over); ExportSummary.
boost::asio::awaitable<Json> export_settings_and_playlists(CommandContext& ctx, PathArgs args);

// `path`, `options?`: the dry run of the import; ImportSummary.
boost::asio::awaitable<Json> preview_import(CommandContext& ctx, ImportArgs args);
// `path`, `options?`: brings the file in; ImportSummary.
boost::asio::awaitable<Json> import_settings_and_playlists(CommandContext& ctx, ImportArgs args);

}  // namespace tavrelo::commands::playlist
