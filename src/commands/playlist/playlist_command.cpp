/*
 * Creates, edits, lists, fills, deletes, exports and imports playlists. Each command keeps its
 * arguments in its coroutine frame and waits there for one job on the blocking pool, so the
 * references captured by the job stay valid. Records leave as JSON text in `ctx.raw_answer`; the
 * other commands answer null, apart from the M3U export with its two counts. Changed songs, names
 * and descriptions are written to the database first and then passed to `notify_playlist_change`.
 * Creation goes the other way round: a server's playlist is made there before its row exists here.
 */
#include "commands/playlist/playlist_command.hpp"

#include <climits>
#include <exception>
#include <span>
#include <string>
#include <system_error>

#include "commands/list_args.hpp"
#include "core/media_server/playlist_sync.hpp"
#include "core/remote/client.hpp"
#include "repository/smart_playlist/engine.hpp"
#include "entity/catalogue_row.hpp"
#include "entity/playlist_payload.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/unicode.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/files/atomic_file.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "service/library/library_service.hpp"
#include "service/playlist/m3u_service.hpp"
#include "service/playlist/playlist_service.hpp"
#include "service/server/server_client.hpp"

namespace tavrelo::commands::playlist {

namespace repo = repository::playlist;
namespace db = helper::database;
namespace smart = repository::smart_playlist;
using helper::task::on_blocking_pool;
using service::playlist::kPlaylistInfo;
using service::playlist::kPlaylistSongs;
using service::playlist::notify_playlist_change;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::playlist::playlist_command";

// Runs `job` on the blocking pool and answers its record as JSON text.
template <class F>
boost::asio::awaitable<Json> answer_record(CommandContext& ctx, F job) {
    // The record is serialized after the await, hence outside the job; a job that throws leaves
    // `raw_answer` untouched.
    auto running = on_blocking_pool(std::move(job));
    auto record = co_await std::move(running);
    ctx.raw_answer = entity::record::to_json_text(record);
    co_return nullptr;
}

// The server's id of a new empty playlist made there first.
std::string create_on_server(db::Pool& pool, std::int64_t server_id, std::string_view name) {
    return or_command_error("", [&] {
        core::remote::RemoteClient client;
        {
            // The inner scope gives the connection back before the request goes out, so a slow
            // server does not hold a pooled connection.
            auto conn = pool.acquire();
            client = service::server::load_server_client(*conn, server_id);
        }
        return core::media_server::create_server_playlist(helper::http::shared_http_client(), client, name);
    });
}

// With a server the steps are: playlist on the server, row here, link between the two. A failed
// server request stops the command before a row is written. Without a server, only the row is
// made.
entity::Playlist create_blocking(db::Pool& pool, const entity::CreatePlaylistPayload& p) {
    std::optional<std::string> remote_id;
    if (p.server_id) remote_id = create_on_server(pool, *p.server_id, p.name);
    repo::NewPlaylist row;
    row.profil_id = p.profil_id;
    row.name = p.name;
    row.description = p.description;
    row.color = p.color;
    row.icon = p.icon;
    // A server's id doubles as the source: `server_id` 4 with `source_id` 2 stores 4, no server
    // and `source_id` 2 stores 2, neither stores 0.
    row.source_id = p.server_id ? *p.server_id : p.source_id.value_or(0);
    entity::Playlist created = or_command_error("Création de la playlist impossible : ", [&] {
        return repo::insert_playlist(pool, row);
    });
    if (!remote_id) return created;
    // `remote_id` is set only when `server_id` is, so the dereference has a value here.
    or_command_error("", [&] { repo::set_playlist_remote(pool, created.id, *p.server_id, *remote_id); });
    // The row was returned before the link was stored, so the answer's server id is filled in by
    // hand.
    created.server_id = p.server_id;
    // The creation request carries only the name.
    if (p.description && !helper::string::trim_white_space(*p.description).empty())
        notify_playlist_change(pool, kPlaylistInfo, created.id);
    return created;
}

// Reads the row before the edit and gets it again after, since comparing the two decides whether a
// notice is sent.
entity::Playlist update_blocking(db::Pool& pool, const entity::UpdatePlaylistPayload& p) {
    std::optional<entity::Playlist> before = or_command_error("Lecture de la playlist impossible : ", [&] {
        return repo::get_playlist_row(pool, p.id);
    });
    if (!before) throw CommandError("Playlist introuvable");
    std::optional<entity::Playlist> after = or_command_error("Modification de la playlist impossible : ", [&] {
        return repo::update_playlist_row(pool, p.id, p.name, p.description, p.color, p.icon);
    });
    // The row can vanish between the read and the update, so the result is checked again.
    if (!after) throw CommandError("Playlist introuvable");
    // Colour and icon are left out: changing only these, or saving the same name again, sends no
    // notice.
    if (after->name != before->name || after->description != before->description)
        notify_playlist_change(pool, kPlaylistInfo, p.id);
    return *after;
}

std::vector<entity::Playlist> list_blocking(db::Pool& pool, std::int64_t profil_id,
                                            std::optional<std::int64_t> source_id) {
    std::vector<entity::Playlist> list = or_command_error("Lecture des playlists impossible : ", [&] {
        return repo::list_playlists(pool, profil_id, source_id);
    });
    // A smart playlist shows how many tracks its rules match now (a count
    // kept since the catalogue last changed); a rule that no longer reads
    // or counts keeps the stored number.
    for (entity::Playlist& p : list) {
        if (!p.is_smart) continue;
        // The `try` sits inside the loop, so a playlist whose rules fail keeps its number and the
        // next ones are still counted.
        try {
            const std::optional<std::string> text = repo::get_playlist_rules(pool, p.id);
            if (!text) continue;
            p.track_count = smart::kept_smart_playlist_count(pool, p.id, *text, p.source_id);
        } catch (const std::exception&) {
        }
    }
    return list;
}

// Turns the two ways of naming a track into one id. A given id is returned without a lookup; a
// path goes to its library file and from there to the first track of that file. Each dead end has
// its own message.
std::string find_track_id(db::Pool& pool, const std::optional<std::string>& track_id,
                          const std::optional<std::string>& path) {
    if (track_id) return *track_id;
    if (!path) throw CommandError("Il faut fournir library_track_id ou path");
    std::optional<entity::LibraryFile> file = or_command_error("Recherche du fichier impossible : ", [&] {
        return service::library::get_library_file(pool, *path);
    });
    if (!file) throw CommandError("Fichier non trouvé en bibliothèque");
    std::optional<std::string> found = or_command_error("Recherche du titre impossible : ", [&] {
        return repo::first_track_of_file(pool, file->id);
    });
    if (!found) throw CommandError("Morceau introuvable dans la bibliothèque");
    return *found;
}

void add_blocking(db::Pool& pool, std::int64_t playlist_id, const std::optional<std::string>& track_id_arg,
                  const std::optional<std::string>& path) {
    const std::string track_id = find_track_id(pool, track_id_arg, path);
    std::optional<std::int64_t> track_source;
    std::int64_t playlist_source = 0;
    or_command_error("", [&] {
        track_source = repo::track_source_id(pool, track_id);
        playlist_source = repo::get_playlist_source_id(pool, playlist_id);
    });
    // An unknown track and one from another source are refused alike: a track of source 0 cannot
    // enter a playlist of source 4. The check comes before the first write, so a refusal leaves
    // the playlist as it was.
    if (!track_source || *track_source != playlist_source) throw CommandError("server_playlist_foreign_track");
    std::int64_t sort_index = or_command_error("Lecture de l'ordre suivant impossible : ", [&] {
        return repo::next_sort_index(pool, playlist_id);
    });
    or_command_error("Ajout à la playlist impossible : ", [&] {
        repo::insert_playlist_item(pool, playlist_id, track_id, sort_index);
    });
    // Recounted after the insert so that the totals include the new entry, and before the notice
    // goes out.
    or_command_error("Mise à jour des totaux de la playlist impossible : ", [&] { repo::recount_playlist_totals(pool, playlist_id); });
    notify_playlist_change(pool, kPlaylistSongs, playlist_id);
}

void remove_blocking(db::Pool& pool, std::int64_t item_id) {
    // Fetched before the delete, because the item's row is what tells which playlist to recount
    // and notify.
    std::optional<entity::PlaylistItem> item = or_command_error("Recherche de l'élément de la playlist impossible : ", [&] {
        return repo::get_playlist_item(pool, item_id);
    });
    or_command_error("Retrait du morceau impossible : ", [&] { repo::delete_playlist_item(pool, item_id); });
    // An unknown item is no error: the delete has run, and there is no playlist to recount or
    // notify.
    if (!item) return;
    // The entry is already gone, so a failed recount is only logged and the notice still goes out.
    try {
        repo::recount_playlist_totals(pool, item->playlist_id);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "recalculate_stats failed: {}", e.what());
    }
    notify_playlist_change(pool, kPlaylistSongs, item->playlist_id);
}

}  // namespace

boost::asio::awaitable<Json> create_playlist(CommandContext& ctx, CreatePlaylistArgs args) {
    const auto payload = args.payload;
    auto& pool = *ctx.state->db;
    // Awaited here rather than returned directly: the job refers to `payload`, which lives in this
    // frame.
    co_return co_await answer_record(ctx, [&pool, &payload] { return create_blocking(pool, payload); });
}

boost::asio::awaitable<Json> update_playlist(CommandContext& ctx, UpdatePlaylistArgs args) {
    const auto payload = args.payload;
    auto& pool = *ctx.state->db;
    co_return co_await answer_record(ctx, [&pool, &payload] { return update_blocking(pool, payload); });
}

boost::asio::awaitable<Json> set_playlist_pinned(CommandContext& ctx, PlaylistIdPinnedArgs args) {
    const std::int64_t id = args.playlist_id;
    const bool pinned = args.pinned;
    auto& pool = *ctx.state->db;
    auto job = [&pool, id, pinned] {
        std::int64_t changed = or_command_error("set_playlist_pinned: ", [&] {
            return repo::update_playlist_pinned(pool, id, pinned);
        });
        // No changed row means that no playlist has this id; the update itself does not fail for
        // that.
        if (changed == 0)
            throw CommandError("set_playlist_pinned: playlist " + std::to_string(id) + " introuvable");
    };
    co_await on_blocking_pool(std::move(job));
    co_return nullptr;
}

boost::asio::awaitable<Json> get_playlists(CommandContext& ctx, ProfilIdSourceIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::optional<std::int64_t> source_id = args.source_id;
    auto& pool = *ctx.state->db;
    co_return co_await answer_record(ctx, [&pool, profil_id, source_id] {
        return list_blocking(pool, profil_id, source_id);
    });
}

boost::asio::awaitable<Json> get_playlist(CommandContext& ctx, PlaylistIdArgs args) {
    const std::int64_t id = args.playlist_id;
    auto& pool = *ctx.state->db;
    co_return co_await answer_record(ctx, [&pool, id] {
        std::optional<entity::Playlist> row = or_command_error("Lecture de la playlist impossible : ", [&] {
            return repo::get_playlist_row(pool, id);
        });
        // An unknown id is an error, not a null answer.
        if (!row) throw CommandError("Playlist introuvable");
        return *row;
    });
}

boost::asio::awaitable<Json> delete_playlist(CommandContext& ctx, PlaylistIdArgs args) {
    const std::int64_t id = args.playlist_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, id] {
        std::optional<repo::RemoteRef> link;
        // Looked up while the row still exists. A failed lookup leaves `link` empty and does not
        // stop the delete.
        try {
            link = repo::playlist_remote_ref(pool, id);
        } catch (const std::exception&) {
        }
        // A delete that did not happen is reported, and the server is then
        // left alone: telling it would delete a playlist that still exists here.
        or_command_error("Suppression de la playlist impossible : ", [&] { repo::delete_playlist_row(pool, id); });
        service::playlist::notify_playlist_deleted(pool, link);
    };
    co_await on_blocking_pool(std::move(job));
    co_return nullptr;
}

boost::asio::awaitable<Json> add_track_to_playlist(CommandContext& ctx, AddTrackToPlaylistArgs args) {
    const std::int64_t id = args.playlist_id;
    const std::optional<std::string> track_id = args.library_track_id;
    const std::optional<std::string> path = args.path;
    auto& pool = *ctx.state->db;
    co_await on_blocking_pool([&pool, id, &track_id, &path] { add_blocking(pool, id, track_id, path); });
    co_return nullptr;
}

boost::asio::awaitable<Json> remove_track_from_playlist(CommandContext& ctx, PlaylistItemIdArgs args) {
    const std::int64_t id = args.playlist_item_id;
    auto& pool = *ctx.state->db;
    co_await on_blocking_pool([&pool, id] { remove_blocking(pool, id); });
    co_return nullptr;
}

boost::asio::awaitable<Json> get_playlist_tracks(CommandContext& ctx, PlaylistIdArgs args) {
    const std::int64_t id = args.playlist_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, id] {
        // The job hands back finished JSON text, so this command does without `answer_record`.
        return or_command_error("", [&] { return service::playlist::load_playlist_tracks_json(pool, id); });
    };
    auto reading = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(reading);
    co_return nullptr;
}

boost::asio::awaitable<Json> reorder_playlists(CommandContext& ctx, ProfilIdIdsArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::vector<std::int64_t> ids = std::move(args.ids);
    auto& pool = *ctx.state->db;
    auto job = [&pool, &ids, profil_id] {
        try {
            auto conn = pool.acquire();
            // All positions go into one transaction, and the first failing row ends the loop by an
            // exception. An empty `ids` sets none.
            conn->transaction([&](db::Connection& c) {
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    try {
                        repo::set_playlist_position(c, static_cast<std::int64_t>(i), ids[i], profil_id);
                    } catch (const db::DatabaseError& e) {
                        // The prefix tells a failing row from a failed connection or commit, which
                        // the outer handler passes on with the bare error text.
                        throw CommandError(std::string("reorder_playlists: ") + e.what());
                    }
                }
            });
        } catch (const db::DatabaseError& e) {
            throw CommandError(e.what());
        }
    };
    co_await on_blocking_pool(std::move(job));
    co_return nullptr;
}

boost::asio::awaitable<Json> playlist_export_m3u(CommandContext& ctx, PlaylistIdDestArgs args) {
    const std::int64_t id = args.playlist_id;
    const std::string dest = args.dest;
    auto& pool = *ctx.state->db;
    auto job = [&pool, id, &dest] {
        std::vector<entity::PlaylistTrack> tracks = or_command_error("", [&] {
            return service::playlist::load_playlist_tracks(pool, id);
        });
        std::vector<service::playlist::M3uEntry> entries;
        // A track that yields no entry is skipped and shows up only in the second count of the
        // answer.
        for (const auto& t : tracks)
            if (auto entry = service::playlist::m3u_entry_for_track(t)) entries.push_back(std::move(*entry));
        const std::string text = service::playlist::m3u8_text(entries);
        // Written beside and renamed over: a failed export never leaves a
        // truncated file in place of the one the user had; what one killed
        // midway left beside it goes first.
        platform::files::remove_stale_parts(dest);
        try {
            platform::files::replace_file(dest, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        } catch (const std::system_error& e) {
            throw CommandError(dest + " : " + e.code().message());
        }
        // Entries written, then tracks skipped: 10 tracks with 8 entries answer [8, 2]. A track
        // gives at most one entry, so the unsigned subtraction cannot go below zero.
        return boost::json::array{static_cast<std::int64_t>(entries.size()),
                                  static_cast<std::int64_t>(tracks.size() - entries.size())};
    };
    auto writing = on_blocking_pool(std::move(job));
    co_return Json(co_await std::move(writing));
}

boost::asio::awaitable<Json> playlist_import_m3u(CommandContext& ctx, PlaylistImportM3uArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::vector<std::string> paths = args.paths;
    auto& pool = *ctx.state->db;
    // One file after the other: a later file's names see the earlier ones.
    auto job = [&pool, &paths, profil_id] {
        std::vector<entity::M3uImportReport> reports;
        for (const std::string& path : paths) {
            // The first file that fails ends the loop, and the command fails with its error
            // instead of answering the reports gathered so far.
            or_command_error("", [&] { reports.push_back(service::playlist::import_m3u_file(pool, profil_id, path)); });
        }
        // One report per path, in the order of `paths`; no paths give an empty list.
        return entity::record::to_json_text(reports);
    };
    auto importing = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(importing);
    co_return nullptr;
}

}  // namespace tavrelo::commands::playlist
