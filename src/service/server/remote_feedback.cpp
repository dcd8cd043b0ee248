/*
 * Connects the media-server engines to the catalogue's tables and starts reports in the
 * background. The engines receive structs of callbacks, filled here with lambdas over the
 * repository functions. Those lambdas hold the pool by reference, so the structs must not outlive
 * it. A spawned report instead owns a shared pointer to the pool, finds the server and item, and
 * goes through `send_server_feedback`, which builds the feedback callbacks for that one call.
 */
#include "service/server/remote_feedback.hpp"

#include <thread>
#include <utility>

#include <boost/json/parse.hpp>

#include <algorithm>

#include "core/remote/remote_path.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "helper/task/runtime.hpp"
#include "repository/media_server_repository.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "repository/server/server_outbox_repository.hpp"
#include "repository/server/server_playlist_repository.hpp"
#include "service/server/server_client.hpp"

namespace tavrelo::service::server {

namespace {

using helper::database::Pool;

// Parsing gives the server id and the item id. A path that passed the caller's check but cannot be
// parsed is dropped here without a report.
void report_path(const std::shared_ptr<Pool>& pool, const std::string& path, const OutboxAction& action) noexcept {
    const auto parsed = core::remote::parse_remote_path(path);
    if (!parsed) return;
    send_server_feedback(helper::http::shared_http_client(), *pool, parsed->first, parsed->second, action);
}

void report_item(const std::shared_ptr<Pool>& pool, std::int64_t server_id, const std::string& item,
                 const OutboxAction& action) noexcept {
    send_server_feedback(helper::http::shared_http_client(), *pool, server_id, item, action);
}

// Runs `report` on the blocking pool from a detached task; without a
// runtime (tools, some tests) on a thread of its own.
template <class F>
void detach_report(F report) {
    helper::task::Runtime* rt = helper::task::current_runtime();
    if (rt == nullptr) {
        // Nobody joins this thread, so `report` must own all it uses; the callers below capture by
        // value for that reason.
        std::thread(std::move(report)).detach();
        return;
    }
    // The lambda captures nothing and takes `report` as a parameter on purpose: a coroutine keeps
    // its parameters in its own frame, whereas captures would stay in the lambda object, which is
    // gone once this function returns.
    auto task = [](F report) -> boost::asio::awaitable<void> {
        auto sending = helper::task::on_blocking_pool(std::move(report));
        co_await std::move(sending);
    };
    helper::task::spawn_detached(*rt, task(std::move(report)));
}

}  // namespace

// An empty list is not the same answer as none: it means the playlist is on a server but no song
// id was found for it.
std::optional<std::vector<std::string>> push_playlist_to_server(Pool& pool, std::int64_t playlist_id) {
    const auto head = repository::server::find_remote_playlist_head(pool, playlist_id);
    if (!head || !head->server_id) return std::nullopt;
    std::vector<std::string> ids;
    // Local files and tracks of other servers are left out: for a playlist on server 7, an item of
    // server 9 adds nothing. Duplicates stay, since a song may stand in a playlist twice.
    for (const std::string& path : repository::server::list_playlist_item_paths(pool, playlist_id))
        if (const auto parsed = core::remote::parse_remote_path(path); parsed && parsed->first == *head->server_id)
            ids.emplace_back(parsed->second);
    if (head->remote_extra) {
        // With an error code, malformed JSON leaves `list` null instead of throwing, and the ids
        // already collected from the items are still returned.
        boost::system::error_code ec;
        const boost::json::value value = boost::json::parse(*head->remote_extra, ec);
        const auto* list = ec ? nullptr : value.if_array();
        // All strings or nothing: a list with anything else in it is no
        // list of song ids.
        if (list && std::all_of(list->begin(), list->end(), [](const auto& v) { return v.is_string(); }))
            for (const auto& v : *list) ids.emplace_back(v.get_string());
    }
    return ids;
}

// Nothing is read while the struct is built; each callback goes to the database when the engine
// calls it.
core::media_server::FeedbackCatalogue stored_feedback_catalogue(Pool& pool) {
    core::media_server::FeedbackCatalogue catalogue;
    catalogue.playlist_song_ids = [&pool](std::int64_t id) { return push_playlist_to_server(pool, id); };
    catalogue.playlist = [&pool](std::int64_t id) { return repository::playlist::get_playlist_row(pool, id); };
    catalogue.server = [&pool](std::int64_t server_id) {
        // The connection is held for this one read, not for as long as the catalogue exists.
        auto conn = pool.acquire();
        return repository::get_media_server(*conn, server_id);
    };
    catalogue.client = [&pool](std::int64_t server_id) { return load_server_client(pool, server_id); };
    catalogue.forget_waiting = [&pool](std::int64_t server_id, std::string_view item_id, std::string_view kind) {
        repository::server::delete_outbox_kind(pool, server_id, item_id, kind);
    };
    // The order of the text arguments differs between the two callbacks: `forget_waiting` takes
    // the item before the kind, `keep_waiting` the action before the item. They share a type, so a
    // swap would compile unnoticed.
    catalogue.keep_waiting = [&pool](std::int64_t server_id, std::string_view action, std::string_view item_id,
                                     std::optional<std::int64_t> value) {
        repository::server::queue_outbox_action(pool, server_id, action, item_id, value);
    };
    return catalogue;
}

// As this is noexcept, an exception that left it would end the process; the engine's call has to
// deal with its failures itself.
void send_server_feedback(const helper::http::HttpClient& http, Pool& pool, std::int64_t server_id,
                          std::string_view item_id, const OutboxAction& action) noexcept {
    core::media_server::send_server_feedback(http, stored_feedback_catalogue(pool), server_id, item_id, action);
}

// The server id is captured by value, so the callbacks stay bound to this one account whatever the
// engine passes them.
core::media_server::ServerPlaylistStore stored_server_playlists(helper::database::Pool& pool, std::int64_t server_id) {
    namespace repo = repository::server;
    core::media_server::ServerPlaylistStore store;
    store.owner = [&pool, server_id] {
        auto owner = repo::server_playlist_owner(pool, server_id);
        return core::media_server::ServerPlaylistStore::Owner{owner.profil_id, std::move(owner.username)};
    };
    store.store = [&pool, server_id](std::int64_t profil_id, const core::media_server::RemotePlaylist& playlist) {
        repo::ServerPlaylistMirror mirror{playlist.remote_id, playlist.name, playlist.description, {}, {}};
        mirror.paths.reserve(playlist.songs.size());
        mirror.song_ids.reserve(playlist.songs.size());
        // Both lists grow in step: entry i of `paths` and entry i of `song_ids` stand for the same
        // song, so a song must be added to both or to neither.
        for (const auto& song : playlist.songs) {
            mirror.paths.push_back(core::remote::remote_track_path(server_id, song));
            mirror.song_ids.push_back(song.id);
        }
        repo::store_server_playlist(pool, profil_id, server_id, mirror);
    };
    store.drop_unlisted = [&pool, server_id](const std::unordered_set<std::string>& listed) {
        repo::delete_unlisted_server_playlists(pool, server_id, listed);
    };
    return store;
}

// `rows` reads the table again at each call, so it sees rows removed in between. `remove` needs no
// server because the row id alone names the row.
core::media_server::ServerOutbox stored_outbox(helper::database::Pool& pool, std::int64_t server_id) {
    core::media_server::ServerOutbox outbox;
    outbox.server_id = server_id;
    outbox.rows = [&pool, server_id] { return repository::server::list_outbox(pool, server_id); };
    outbox.remove = [&pool](std::int64_t row_id) { repository::server::delete_outbox_row(pool, row_id); };
    return outbox;
}

bool is_remote_track_path(std::string_view path) noexcept { return core::remote::is_remote_path(path); }

void spawn_remote_feedback(std::shared_ptr<Pool> pool, std::string path, OutboxAction action) {
    // This check on the text of the path spares a background task for each action on a local file.
    if (!pool || !is_remote_track_path(path)) return;
    detach_report([pool = std::move(pool), path = std::move(path), action] { report_path(pool, path, action); });
}

// There is no path to check here: the server and item ids are passed on as given, and only a null
// pool stops the report.
void spawn_server_feedback(std::shared_ptr<Pool> pool, std::int64_t server_id, std::string item_id,
                           OutboxAction action) {
    if (!pool) return;
    detach_report([pool = std::move(pool), server_id, item = std::move(item_id), action] {
        report_item(pool, server_id, item, action);
    });
}

}  // namespace tavrelo::service::server
