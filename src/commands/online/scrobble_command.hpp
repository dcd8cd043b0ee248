#pragma once
// The scrobbling commands: the listen and now-playing calls of playback,
// which never fail for a scrobbling reason, and the Last.fm and ListenBrainz
// account commands, which fail with the short codes the page translates
// ("unreachable", "bad_key", "expired", "no_key", "token_refused",
// "no_account") or with another text shown as it is.

#include "commands/command.hpp"

namespace tavrelo::commands::online {

// `profilId`, `path`, `listenedAt`: queues the listen for every account of
// the profile and starts a background pass. Answers null.
boost::asio::awaitable<Json> scrobble_listen(CommandContext& ctx);
// `profilId`, `path`: announces the starting track. Answers null.
boost::asio::awaitable<Json> scrobble_now_playing(CommandContext& ctx);

// `profilId`, `apiKey?`, `apiSecret?`: the authorisation page address.
boost::asio::awaitable<Json> lastfm_begin(CommandContext& ctx);
// `profilId`: the user name once linked, null while not yet authorised.
boost::asio::awaitable<Json> lastfm_finish(CommandContext& ctx);
Json lastfm_cancel(CommandContext& ctx);
boost::asio::awaitable<Json> lastfm_status(CommandContext& ctx);
boost::asio::awaitable<Json> lastfm_set_now_playing(CommandContext& ctx);
boost::asio::awaitable<Json> lastfm_disconnect(CommandContext& ctx);
// Whether the application's Last.fm key pair is configured.
Json lastfm_has_builtin_key(CommandContext& ctx);

// `profilId`, `token`: the ListenBrainz user name.
boost::asio::awaitable<Json> listenbrainz_connect(CommandContext& ctx);
boost::asio::awaitable<Json> listenbrainz_status(CommandContext& ctx);
boost::asio::awaitable<Json> listenbrainz_set_now_playing(CommandContext& ctx);
boost::asio::awaitable<Json> listenbrainz_disconnect(CommandContext& ctx);

}  // namespace tavrelo::commands::online
