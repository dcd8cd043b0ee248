/*
 * Sums up in memory what the catalogue's insert triggers would write row by row, so that a batch
 * inserted with the triggers off pays for one statement per distinct key instead of several per
 * row. The recording methods touch only the containers and the generation counter, never the
 * database. write() sends the sums on the given connection and empties them, and with_triggers()
 * calls it before lending the connection to statements that need the real triggers. Several of the
 * statements are plain UPDATEs, so the rows they count on must be inserted before write() runs.
 */
#include "repository/library/trigger_work_aside.hpp"

#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// The kinds of search_stale (search_index_repository.hpp).
constexpr int kStaleTrack = 1;
constexpr int kStaleAlbum = 2;
constexpr int kStaleArtist = 3;

// What trg_search_*_insert write, for a whole batch in one statement, in
// the order of the list: `[[kind, "ref"], …]`. Their "INSERT … SELECT …
// WHERE NOT EXISTS" reads the table it writes, which SQLite answers by
// gathering the rows in a temporary table first; the unique key on (kind,
// ref) refuses the same entries.
constexpr std::string_view kQueueStale =
    "INSERT OR IGNORE INTO search_stale (kind, ref) "
    "SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?) ORDER BY key";

// What trg_library_tracks_insert, trg_library_albums_insert,
// trg_library_artists_insert and trg_library_album_artists_insert add.
constexpr std::string_view kAddLibraryCounts =
    "UPDATE library SET total_tracks = total_tracks + ?, total_albums = total_albums + ?, "
    "total_artists = total_artists + ? WHERE id = ?";
// An UPDATE matches nothing when the (library, artist) row is absent, and the count is then
// dropped without an error.
constexpr std::string_view kAddLibraryArtistCounts =
    "UPDATE library_artists SET total_tracks = total_tracks + ?, total_albums = total_albums + ? "
    "WHERE library_id = ? AND artist_id = ?";
constexpr std::string_view kAddAlbumTracks =
    "UPDATE library_albums SET total_tracks = total_tracks + ? WHERE id = ?";

// What the trg_generation_* triggers add, each firing one.
constexpr std::string_view kAddArtistUses =
    "INSERT INTO library_artist_uses (library_id, artist_id, uses) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (library_id, artist_id) DO UPDATE SET uses = uses + excluded.uses";
// The first batch for a directory creates its row, and later ones add to it: a row of 3 files and
// 40 bytes given 2 files and 10 bytes becomes 5 and 50.
constexpr std::string_view kAddDirTotals =
    "INSERT INTO library_dir_file_totals (library_dir_id, files, size) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (library_dir_id) DO UPDATE SET files = files + excluded.files, size = size + excluded.size";
// Both counters move by the same bound number, the sum of the single steps the triggers would have
// made.
constexpr std::string_view kAddGeneration =
    "UPDATE catalogue_generation SET n = n + ?1, shape = shape + ?1 WHERE id = 1";

}  // namespace

void TriggerWorkAside::artist_inserted(std::string_view artist_id) {
    stale_.emplace_back(kStaleArtist, std::string(artist_id));
    ++generation_;
}

void TriggerWorkAside::library_artist_inserted(std::int64_t library_id) {
    ++libraries_[library_id].artists;
    generation_ += 2;  // the row, and the library's count
}

// A file without a directory moves the generation alone.
void TriggerWorkAside::file_inserted(const std::optional<std::string>& library_dir_id, std::int64_t size) {
    ++generation_;
    if (!library_dir_id) return;
    auto& [files, bytes] = dir_totals_[*library_dir_id];
    ++files;
    bytes += size;
}

// Repeated calls for one pair add up; nothing here removes duplicates.
void TriggerWorkAside::track_artist_written(std::int64_t library_id, std::string_view artist_id) {
    ++generation_;
    ++artist_uses_[{library_id, std::string(artist_id)}];
}

void TriggerWorkAside::album_inserted(std::int64_t library_id, std::string_view artist_id,
                                      std::string_view album_id) {
    ++libraries_[library_id].albums;
    ++artist_uses_[{library_id, std::string(artist_id)}];
    // The library artist's count changes no column its generation trigger
    // watches.
    ++library_artists_[{library_id, std::string(artist_id)}].albums;
    stale_.emplace_back(kStaleAlbum, std::string(album_id));
    generation_ += 2;  // the row, and the library's count
}

// With an album the generation moves by 3, without one by 2. The artist's counts and uses add
// nothing to it.
void TriggerWorkAside::track_inserted(std::int64_t library_id, const std::optional<std::string>& artist_id,
                                      const std::optional<std::string>& album_id, std::string_view track_id) {
    ++libraries_[library_id].tracks;
    generation_ += 2;  // the row, and the library's count
    if (artist_id) {
        ++library_artists_[{library_id, *artist_id}].tracks;
        ++artist_uses_[{library_id, *artist_id}];
    }
    if (album_id) {
        ++album_tracks_[*album_id];
        ++generation_;  // the album's count
    }
    stale_.emplace_back(kStaleTrack, std::string(track_id));
}

// The album brings its tracks along: one of 12 tracks adds 1 album and 12 tracks to the artist.
// Neither the generation nor the uses move.
void TriggerWorkAside::album_artist_inserted(std::int64_t library_id, std::string_view artist_id,
                                             std::int64_t album_tracks) {
    auto& counts = library_artists_[{library_id, std::string(artist_id)}];
    ++counts.albums;
    counts.tracks += album_tracks;
}

// The generation alone cannot tell: after album_artist_inserted() only, it is still 0 while a
// library artist's count waits.
bool TriggerWorkAside::empty() const noexcept {
    return generation_ == 0 && stale_.empty() && libraries_.empty() && library_artists_.empty() &&
           album_tracks_.empty() && artist_uses_.empty() && dir_totals_.empty();
}

// No transaction is opened here. If a statement throws, clear() is not reached and the sums stay
// whole, so the caller must undo the statements already run before writing again.
void TriggerWorkAside::write(db::Connection& conn) {
    if (!stale_.empty()) {
        std::string list = "[";
        for (const auto& [kind, ref] : stale_) {
            // A length above 1 means an entry already follows the opening bracket, giving for
            // instance [[1,"a"],[3,"b"]].
            if (list.size() > 1) list += ',';
            list += '[';
            list += std::to_string(kind);
            list += ',';
            entity::record::append_json_string(list, ref);
            list += ']';
        }
        list += ']';
        conn.execute(kQueueStale, db::params(list));
    }
    for (const auto& [id, counts] : libraries_)
        conn.execute(kAddLibraryCounts, db::params(counts.tracks, counts.albums, counts.artists, id));
    for (const auto& [key, counts] : library_artists_)
        conn.execute(kAddLibraryArtistCounts, db::params(counts.tracks, counts.albums, key.first, key.second));
    for (const auto& [id, tracks] : album_tracks_) conn.execute(kAddAlbumTracks, db::params(tracks, id));
    for (const auto& [key, uses] : artist_uses_) conn.execute(kAddArtistUses, db::params(key.first, key.second, uses));
    for (const auto& [dir, totals] : dir_totals_)
        conn.execute(kAddDirTotals, db::params(dir, totals.first, totals.second));
    if (generation_ > 0) conn.execute(kAddGeneration, db::params(generation_));
    clear();
}

void TriggerWorkAside::clear() noexcept {
    generation_ = 0;
    stale_.clear();
    libraries_.clear();
    library_artists_.clear();
    album_tracks_.clear();
    artist_uses_.clear();
    dir_totals_.clear();
}

// The sums go out first, so the triggers fired by the callback find the counts up to date. When
// the triggers cannot be turned on, the callback does not run, though the sums are already
// written.
void TriggerWorkAside::with_triggers(db::Connection& conn, const std::function<void()>& statements) {
    write(conn);
    if (!db::set_triggers_enabled(conn, true))
        throw db::DatabaseError("les déclencheurs du catalogue ne se rallument pas");
    // Turns the triggers off again on leaving, also when the callback throws.
    struct Off {
        db::Connection& conn;
        ~Off() { db::set_triggers_enabled(conn, false); }
    } off{conn};
    statements();
}

}  // namespace tavrelo::repository::library
