#pragma once
// What the system tells a media server about changes made here: likes,
// ratings, plays, the track now playing and edits of playlists mirrored
// from the server. One executor sends an action to one server; the same
// executor replays what waited in the outbox. What it needs of the
// catalogue its caller hands it (`FeedbackCatalogue`, made over the tables
// by service::server::stored_feedback_catalogue). Network and catalogue
// calls block: run them on the blocking pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/media_server/server_helpers.hpp"
#include "core/remote/client.hpp"
#include "entity/media_server_row.hpp"
#include "entity/profile.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::media_server {

// The kinds of action, in the order of their index in `OutboxAction`.
struct StarAction {
    bool starred = true;  // false: unstar
};
struct RatingAction {
    std::uint8_t stars = 0;  // 0 to 5
};
struct ScrobbleAction {
    std::int64_t played_at_ms = 0;  // UTC, milliseconds since 1970-01-01
};
struct NowPlayingAction {};
struct PlaylistSongsAction {
    std::int64_t playlist_id = 0;  // the local playlist
};
struct PlaylistInfoAction {
    std::int64_t playlist_id = 0;
};
struct PlaylistDeleteAction {};

using OutboxAction = std::variant<StarAction, RatingAction, ScrobbleAction, NowPlayingAction, PlaylistSongsAction,
                                  PlaylistInfoAction, PlaylistDeleteAction>;

// "star", "unstar", "rating", "scrobble", "now_playing", "playlist_songs",
// "playlist_info" or "playlist_delete": the outbox's and the log's text.
std::string_view action_text(const OutboxAction& action) noexcept;
// The value an outbox row keeps for the action; none for star, unstar,
// playlist delete (and now playing, which is never kept).
std::optional<std::int64_t> outbox_value(const OutboxAction& action) noexcept;
// The texts of the kept rows that the action makes pointless, for the
// same server and item.
std::vector<std::string_view> superseded_action_texts(const OutboxAction& action);

// Rebuilds a kept row's action; none for an unknown text (among them
// "now_playing") or a required value that is NULL. Ratings are clamped to
// 0-5.
std::optional<OutboxAction> parse_outbox_action(std::string_view text, std::optional<std::int64_t> value) noexcept;

// The Subsonic method and its pairs for star, unstar, rating, scrobble, now
// playing and playlist delete. The playlist songs and info calls are built
// by the executor; giving them here throws std::logic_error.
std::pair<std::string, QueryParams> build_server_feedback_call(const OutboxAction& action, std::string_view item_id);

// A scrobble's time as Jellyfin reads it: "YYYY-MM-DDTHH:MM:SS.mmmZ" in
// UTC; a time outside the calendar's range is replaced by `now_ms`.
std::string jellyfin_play_time(std::int64_t played_at_ms, std::int64_t now_ms);

// What the executor reads and writes of the catalogue. Each call blocks and
// throws the database's error (the client: RemoteFailure too).
struct FeedbackCatalogue {
    // The server's song ids that stand for a local playlist, in its order;
    // none when no playlist has that id or it has no server.
    std::function<std::optional<std::vector<std::string>>(std::int64_t playlist_id)> playlist_song_ids;
    // The local playlist's row (its name and description); none when gone.
    std::function<std::optional<entity::Playlist>(std::int64_t playlist_id)> playlist;
    // The server's row; none when gone.
    std::function<std::optional<entity::MediaServerRow>(std::int64_t server_id)> server;
    // A client for the server from its stored credentials.
    std::function<remote::RemoteClient(std::int64_t server_id)> client;
    // Forgets the server's waiting rows of `kind` for the item.
    std::function<void(std::int64_t server_id, std::string_view item_id, std::string_view kind)> forget_waiting;
    // Keeps the action in the server's outbox.
    std::function<void(std::int64_t server_id, std::string_view action, std::string_view item_id,
                       std::optional<std::int64_t> value)>
        keep_waiting;
};

// Sends one action about item `item_id` (a track's or a playlist's server
// id) with a ready client; DLNA servers take nothing and count as sent.
// Throws RemoteFailure (or the database's error) with the failure's text.
void perform_server_feedback_action(const helper::http::HttpClient& http, const FeedbackCatalogue& catalogue,
                                    const remote::RemoteClient& client, std::string_view item_id,
                                    const OutboxAction& action);

// One action end to end: the rows it supersedes go, the server is read,
// the action is sent, and a failure is either queued in the outbox (the
// server could not be reached or is disabled; never now playing) or
// dropped with a warning. Never throws. Blocking.
void send_server_feedback(const helper::http::HttpClient& http, const FeedbackCatalogue& catalogue,
                          std::int64_t server_id, std::string_view item_id, const OutboxAction& action) noexcept;

// Why a disabled server takes no action: an unreachable message, so that
// the action waits in the outbox.
inline constexpr std::string_view kServerDisabled = "serveur injoignable : d\u00e9sactiv\u00e9";

}  // namespace tavrelo::core::media_server
