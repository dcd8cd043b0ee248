#pragma once
// Smart playlists and mixes: the rule vocabulary, their rules, creation,
// edits, and the preview and count of unsaved rules.

#include "commands/command.hpp"
#include "commands/playlist/playlist_args.hpp"

namespace tavrelo::commands::playlist {

// No arguments: {"fields": [...], "operators": {"bool", "date", "number", "text"}}.
Json get_rule_vocabulary(CommandContext& ctx);
// `playlistId`: the stored rules in their normalised form, or null.
boost::asio::awaitable<Json> get_smart_playlist_rules(CommandContext& ctx, PlaylistIdArgs args);
// `profilId`, `name`, `color?`, `icon?`, `rules`, `isMix?`, `sourceId?`: the new id.
boost::asio::awaitable<Json> create_smart_playlist(CommandContext& ctx, CreateSmartPlaylistArgs args);
// `playlistId`, `name?`, `color?`, `icon?`, `rules`: null.
boost::asio::awaitable<Json> update_smart_playlist(CommandContext& ctx, UpdateSmartPlaylistArgs args);
// `rules`, `sourceId?`: the matching tracks (at most 5000 without a count).
boost::asio::awaitable<Json> preview_smart_playlist(CommandContext& ctx, RulesSourceIdArgs args);
// `rules`, `sourceId?`: the number of matches, the limit ignored.
boost::asio::awaitable<Json> count_smart_playlist(CommandContext& ctx, RulesSourceIdArgs args);

}  // namespace tavrelo::commands::playlist
