#pragma once
// The SQL of media-server accounts: the account rows without their secrets,
// the libraries mirrored from each account, and apart the columns a client
// is built from. Every call blocks; run it on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/media_server_row.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository {

using helper::database::Connection;

// The account columns, in record order; no credential among them.
extern const std::string_view kMediaServerColumns;

// A profile's accounts, disabled ones included, by name with ASCII case
// folded, then id. `libraries` is left empty.
std::vector<entity::MediaServerRow> list_media_servers(Connection& db, std::int64_t profil_id);
// One account by id; `libraries` is left empty.
std::optional<entity::MediaServerRow> get_media_server(Connection& db, std::int64_t server_id);
// The same through a connection of the pool.
std::optional<entity::MediaServerRow> find_media_server(helper::database::Pool& pool, std::int64_t server_id);

// The libraries mirrored from an account, by position, then id.
std::vector<entity::ServerLibrary> list_server_libraries(Connection& db, std::int64_t server_id);

// The stored credentials of an account, as stored (still protected).
std::optional<entity::ServerCredentials> get_server_credentials(Connection& db, std::int64_t server_id);

// What the catalogue knows of one media-server track's file before it is
// streamed: the extension of its file row and the duration and bitrate of
// its cache row, each absent when not stored.
struct StreamedFileFacts {
    std::optional<std::string> extension;
    std::optional<double> duration;
    std::optional<std::int64_t> bitrate;
};
// The extension's read throws DatabaseError; a failed read of the cache
// row leaves only its two values absent (they serve an estimate).
StreamedFileFacts get_streamed_file_facts(Connection& db, std::string_view path);

}  // namespace tavrelo::repository
