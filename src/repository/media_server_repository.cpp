/*
 * Reads the `media_servers` rows, the libraries tied to them and what is stored about a streamed
 * file; nothing here writes. Two queries are built once from the shared column list, while the
 * credentials have a statement of their own, so listing accounts never loads them. An absent row
 * comes back as an empty optional, or as empty facts for a file.
 */
#include "repository/media_server_repository.hpp"

#include <string>

#include <fmt/format.h>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

// Built from a literal at compile time, so it is ready before the query strings below are
// formatted at start-up.
const std::string_view kMediaServerColumns =
    "id, kind, name, url, username, enabled, server_type, server_version, open_subsonic, extensions, "
    "transcode_format, transcode_bitrate, pin_playlists, device_id, last_sync_at, created_at";

namespace {

const std::string kServersOfProfile = fmt::format(
    "SELECT {} FROM media_servers WHERE profil_id = ? ORDER BY name COLLATE NOCASE, id", kMediaServerColumns);
const std::string kServerById = fmt::format("SELECT {} FROM media_servers WHERE id = ?", kMediaServerColumns);

constexpr std::string_view kServerLibraries =
    "SELECT id, name, remote_folder_id, total_tracks FROM library WHERE server_id = ? ORDER BY position, id";

constexpr std::string_view kServerCredentials =
    "SELECT kind, url, username, token, salt, api_key, user_id FROM media_servers WHERE id = ?";

}  // namespace

std::vector<entity::MediaServerRow> list_media_servers(Connection& db, std::int64_t profil_id) {
    return entity::record::from_rows<entity::MediaServerRow>(db.fetch_all(kServersOfProfile, db::params(profil_id)));
}

std::optional<entity::MediaServerRow> get_media_server(Connection& db, std::int64_t server_id) {
    auto row = db.fetch_optional(kServerById, db::params(server_id));
    if (!row)
        return std::nullopt;
    return entity::decode_media_server_row(*row);
}

// The connection is held in `conn` until the row has been decoded into a value of its own.
std::optional<entity::MediaServerRow> find_media_server(helper::database::Pool& pool, std::int64_t server_id) {
    auto conn = pool.acquire();
    return get_media_server(*conn, server_id);
}

std::vector<entity::ServerLibrary> list_server_libraries(Connection& db, std::int64_t server_id) {
    return entity::record::from_rows<entity::ServerLibrary>(db.fetch_all(kServerLibraries, db::params(server_id)));
}

std::optional<entity::ServerCredentials> get_server_credentials(Connection& db, std::int64_t server_id) {
    auto row = db.fetch_optional(kServerCredentials, db::params(server_id));
    if (!row)
        return std::nullopt;
    return entity::decode_server_credentials_row(*row);
}

StreamedFileFacts get_streamed_file_facts(Connection& db, std::string_view path) {
    StreamedFileFacts facts;
    // Outside the try below, so a failure here reaches the caller. With several rows for one path,
    // LIMIT 1 takes just one.
    if (auto row = db.fetch_optional("SELECT extension FROM library_files WHERE path = ? LIMIT 1", db::params(path)))
        facts.extension = row->get_opt_text("extension");
    // Both values are cleared on failure because the duration may be set already when reading the
    // bitrate throws. A row that reads well may still give one without the other, when a column is
    // null.
    try {
        if (auto row = db.fetch_optional("SELECT duration, bitrate FROM library_cache WHERE path = ?",
                                         db::params(path))) {
            facts.duration = row->get_opt_real("duration");
            facts.bitrate = row->get_opt_int("bitrate");
        }
    } catch (const std::exception&) {
        // Without duration and bitrate the plan has no estimate.
        facts.duration.reset();
        facts.bitrate.reset();
    }
    return facts;
}

}  // namespace tavrelo::repository
