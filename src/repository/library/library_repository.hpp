#pragma once
// The statements on the `library` rows: the list of a profile and one
// library with their live artist count, creation, renaming, the default
// library and removal, and the source condition shared by the catalogue
// queries. Blocking: run on the blocking pool. Errors are DatabaseError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// The `total_artists` column of a query over `library`: the artists that
// have a `library_artists` row for the library and also occur in it as the
// main artist of a track, through a track-artist link, or as the main
// artist of an album. Read from the uses of each artist kept by the
// catalogue's own triggers (library_artist_uses): counting them over every
// track at each call took a third of a second at 200,000 tracks.
inline constexpr std::string_view kLibraryTotalArtists =
    "(SELECT COUNT(*) FROM library_artist_uses u "
    "JOIN library_artists la ON la.library_id = u.library_id AND la.artist_id = u.artist_id "
    "WHERE u.library_id = library.id) AS total_artists";

// Throws DatabaseError(kRowNotFound) for an unknown id.
entity::Library fetch_libraries(helper::database::Pool& pool, std::int64_t library_id);

// The profile's libraries by position, leaving out those of a disabled
// media server (their rows stay).
std::vector<entity::Library> list_libraries(helper::database::Pool& pool, std::int64_t profil_id);

// Inserts the library at position 0 and answers the row as stored (the
// stored artist counter, no server fields).
entity::Library insert_library(helper::database::Pool& pool, const entity::LibraryCreate& payload);

// Inserts a library of media server `server_id` mirroring its folder
// `remote_folder_id`: position 0, no description, and its server binding,
// in one transaction, so that no library is ever left half bound. Answers
// its id.
std::int64_t insert_server_library(helper::database::Pool& pool, std::int64_t profil_id, std::string_view name,
                                   std::int64_t server_id, std::string_view remote_folder_id);

// The outcome of a media-server library's synchronisation: a completed one
// stamps it and clears its failure; a failed one keeps the reason.
void record_library_synced(helper::database::Pool& pool, std::int64_t library_id);
void record_library_sync_failure(helper::database::Pool& pool, std::int64_t library_id, std::string_view failure);
// The libraries of enabled media servers that no synchronisation ever
// completed, by server and position.
std::vector<std::int64_t> unsynced_server_libraries(helper::database::Pool& pool);

// Makes the profile's first library (by position, then id) its default when
// it has none; a profile with a default or without libraries is unchanged.
void ensure_default_library(helper::database::Pool& pool, std::int64_t profil_id);

// Renames the library; an unknown id changes nothing.
void rename_library(helper::database::Pool& pool, std::int64_t library_id, std::string_view name);

// Moves the profile's default to `library_id` in one transaction; an
// unknown id changes nothing.
void set_default_library(helper::database::Pool& pool, std::int64_t library_id);

// The `remote://` paths of a media-server library's files; empty for a
// local library.
std::vector<std::string> list_server_library_paths(helper::database::Pool& pool, std::int64_t library_id);
// The ids of every media-server library, of every profile.
std::vector<std::int64_t> list_server_library_ids(helper::database::Pool& pool);

// Detaches the library's playlists and deletes the library with everything
// that cascades from it, in one transaction.
void delete_library(helper::database::Pool& pool, std::int64_t library_id);

// Deletes one folder row with its files and tracks, the albums they leave
// without tracks, and counts the library's artists and albums again, in one
// transaction.
void delete_library_dir(helper::database::Pool& pool, std::string_view dir_id);

// " AND {alias}.source_id = {id}" for one source, else the condition that
// keeps the local rows and those of every enabled media server. Only the
// integer and the caller's constant alias reach the text.
std::string source_filter_sql(std::string_view alias, std::optional<std::int64_t> source_id);

}  // namespace tavrelo::repository::library
