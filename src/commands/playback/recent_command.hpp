#pragma once
// The play history of a profile: plays, listening positions, the listing
// and its removals. Files of the podcast cache never enter it; their
// positions go to their episode.

#include "commands/command.hpp"
#include "commands/playback/playback_args.hpp"

namespace tavrelo::commands::playback {

// `profilId`, `path`: one upsert ("Failed to insert recent file : ").
boost::asio::awaitable<Json> insert_recent_file(CommandContext& ctx, ProfilIdPathArgs args);
// `profilId`, `path`, `position`, `duration?` ("Position d'écoute : ").
boost::asio::awaitable<Json> save_playback_position(CommandContext& ctx, SavePlaybackPositionArgs args);
// `profilId`, `sourceId?`: the 50 newest entries ("Lecture de l'historique impossible : ").
boost::asio::awaitable<Json> get_recent_files(CommandContext& ctx, ProfilIdSourceIdArgs args);
// `profilId`, `path` ("Retrait de l'historique impossible : ").
boost::asio::awaitable<Json> remove_recent_file(CommandContext& ctx, ProfilIdPathArgs args);
// `profilId`, `sourceId?` ("Effacement de l'historique impossible : ").
boost::asio::awaitable<Json> clear_recent_files(CommandContext& ctx, ProfilIdSourceIdArgs args);

}  // namespace tavrelo::commands::playback
