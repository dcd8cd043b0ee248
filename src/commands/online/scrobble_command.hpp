#pragma once
// The scrobbling commands: the listen and now-playing calls of playback,
// which never fail for a scrobbling reason, and the Last.fm and ListenBrainz
// account commands, which fail with the short codes the page translates
// ("unreachable", "bad_key", "expired", "no_key", "token_refused",
// "no_account") or with another text shown as it is.

#include "commands/command.hpp"
#include "commands/online/online_args.hpp"

namespace tavrelo::commands::online {

// `profilId`, `path`, `listenedAt`: queues the listen for every account of
// the profile and starts a background pass. Answers null.
boost::asio::awaitable<Json> scrobble_listen(CommandContext& ctx, ScrobbleListenArgs args);
// `profilId`, `path`: announces the starting track. Answers null.
boost::asio::awaitable<Json> scrobble_now_playing(CommandContext& ctx, ProfilIdPathArgs args);

// `profilId`, `apiKey?`, `apiSecret?`: the authorisation page address.
boost::asio::awaitable<Json> lastfm_begin(CommandContext& ctx, LastfmBeginArgs args);
// `profilId`: the user name once linked, null while not yet authorised.
boost::asio::awaitable<Json> lastfm_finish(CommandContext& ctx, ProfilIdArgs args);
Json lastfm_cancel(CommandContext& ctx, ProfilIdArgs args);
boost::asio::awaitable<Json> lastfm_status(CommandContext& ctx, ProfilIdArgs args);
boost::asio::awaitable<Json> lastfm_set_now_playing(CommandContext& ctx, ProfilIdOnArgs args);
boost::asio::awaitable<Json> lastfm_disconnect(CommandContext& ctx, ProfilIdArgs args);
// Whether the application's Last.fm key pair is configured.
Json lastfm_has_builtin_key(CommandContext& ctx);

// `profilId`, `token`: the ListenBrainz user name.
boost::asio::awaitable<Json> listenbrainz_connect(CommandContext& ctx, ProfilIdTokenArgs args);
boost::asio::awaitable<Json> listenbrainz_status(CommandContext& ctx, ProfilIdArgs args);
boost::asio::awaitable<Json> listenbrainz_set_now_playing(CommandContext& ctx, ProfilIdOnArgs args);
boost::asio::awaitable<Json> listenbrainz_disconnect(CommandContext& ctx, ProfilIdArgs args);

}  // namespace tavrelo::commands::online
