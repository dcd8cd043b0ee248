#pragma once
// What the library, playback and playlist commands tell the media server
// that holds a track or a playlist: likes, ratings, plays, the track now
// playing, playlist edits. The report runs detached on the task runtime,
// never reaches the caller and never delays it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media_server/feedback.hpp"
#include "core/media_server/outbox.hpp"
#include "core/media_server/playlist_sync.hpp"

namespace tavrelo::helper::database {
class Pool;
}
namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::service::server {

using core::media_server::OutboxAction;

// The mirrors of `server_id`'s playlists in `playlists`, for the import.
core::media_server::ServerPlaylistStore stored_server_playlists(helper::database::Pool& pool, std::int64_t server_id);

// What the feedback reads and writes, over the catalogue's tables.
core::media_server::FeedbackCatalogue stored_feedback_catalogue(helper::database::Pool& pool);

// The server's song ids that stand for local playlist `playlist_id`: the
// ids of its items on its own server, in item order, then the entries of
// its `remote_extra` (ignored unless a JSON array of strings). None when no
// playlist has that id or it has no server. Throws the database's error.
std::optional<std::vector<std::string>> push_playlist_to_server(helper::database::Pool& pool,
                                                                std::int64_t playlist_id);

// One action end to end over the catalogue (core::media_server's
// send_server_feedback). Never throws. Blocking.
void send_server_feedback(const helper::http::HttpClient& http, helper::database::Pool& pool, std::int64_t server_id,
                          std::string_view item_id, const OutboxAction& action) noexcept;

// The outbox of `server_id` in `server_outbox`, for the replay.
core::media_server::ServerOutbox stored_outbox(helper::database::Pool& pool, std::int64_t server_id);

// Whether `path` names a track of a media server ("remote://…").
bool is_remote_track_path(std::string_view path) noexcept;

// Hands `action` for the track at `path` to its media server. A path that
// is not a media-server path returns at once; the caller's side does no
// database work. Never fails, never blocks.
void spawn_remote_feedback(std::shared_ptr<helper::database::Pool> pool, std::string path, OutboxAction action);

// The same for an item already named by its server and the server's id
// (a playlist's remote reference).
void spawn_server_feedback(std::shared_ptr<helper::database::Pool> pool, std::int64_t server_id, std::string item_id,
                           OutboxAction action);

}  // namespace tavrelo::service::server
