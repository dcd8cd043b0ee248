/*
 * Finds, inserts and updates the catalogue rows behind a music library: artists, albums, files,
 * cached tags, tracks and their credits. Rows found or answered by RETURNING are decoded into
 * entities; the plain inserts build the entity from the values just bound, without reading it
 * back. Writers that take a TriggerWorkAside serve two modes: with null the table triggers do
 * their own bookkeeping, otherwise the writer reports each change to it after the statement
 * succeeds. The calls depend on one another's ids: artist, album, file and cache rows come before
 * the track, and the track before its credits.
 */
#include "repository/catalogue_repository.hpp"

#include <chrono>

#include <fmt/format.h>

#include "helper/database/sqlite.hpp"
#include "helper/uuid/uuid_v7.hpp"
#include "repository/library/track_details_repository.hpp"
#include "repository/library/trigger_work_aside.hpp"
#include "entity/record/record.hpp"
#include "entity/record/row_stream.hpp"
#include "helper/database/row_view.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

namespace {

// In every upsert the conflict action assigns a column to itself, so that
// RETURNING yields the stored row: DO NOTHING would return no row at all.
//
// RETURNING hands out values as the row record holds them, before the REAL
// affinity that a SELECT applies: a whole number in a REAL column (the
// default 0 of total_duration, a rating of 4.0) comes back as an INTEGER,
// which the record refuses (typeof() already says "real" there). The REAL
// columns are returned as a SELECT would read them: numbers as reals, text
// and blobs unchanged, so that a bad stored value still fails the read.
#define TAVRELO_REAL_COLUMN(c) \
    "CASE WHEN typeof(" c ") IN ('integer', 'real') THEN CAST(" c " AS REAL) ELSE " c " END AS " c

// The artists, library artists and albums of a batch are mostly there
// already: each is looked up first and inserted only when missing, so that
// finding one writes nothing (an upsert rewrote the row it found).
constexpr std::string_view kArtistByKey =
    "SELECT id, name, name_normalized, sort_name, bio, image_url, musicbrainz_id, created_at, updated_at "
    "FROM artists WHERE name_normalized = ?";

// bio, image_url and musicbrainz_id are not in the list, so a new artist takes the table's
// defaults for them. The two time columns receive the same stamp.
constexpr std::string_view kInsertArtist =
    "INSERT INTO artists (id, name, name_normalized, sort_name, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)";

// Tests for NULL only: an artist whose image_url holds an empty text is not listed.
constexpr std::string_view kArtistsWithoutImage = "SELECT * FROM artists WHERE image_url IS NULL ORDER BY name";

// The CASE keeps the column's own name as its alias, so the decoder finds total_duration under the
// same name in a RETURNING and in a SELECT.
constexpr std::string_view kLibraryArtistColumns =
    "id, library_id, artist_id, total_albums, total_tracks, " TAVRELO_REAL_COLUMN("total_duration")
    ", custom_image_url, notes, created_at, updated_at";

// Two columns need the REAL treatment here, duration and rating. A rating of 4.0 kept as the
// integer 4 would otherwise come back as an INTEGER and be refused by the record.
constexpr std::string_view kReturnedLibraryTrackColumns =
    "id, library_id, file_id, cache_id, artist_id, library_album_id, title, title_normalized, track_number, "
    "disc_number, tags, " TAVRELO_REAL_COLUMN("duration") ", bitrate, sample_rate, play_count, last_played_at, "
    TAVRELO_REAL_COLUMN("rating") ", favorite, created_at, updated_at";

// Answered by the cache upsert. A column added to the cache entity must be added here as well as
// to the SQL of both cache inserts, and to the field copies in insert_new_library_cache.
constexpr std::string_view kCacheColumns =
    "id, path, title, artist, album, album_artist, year, genre, track_number, disc_number, "
    TAVRELO_REAL_COLUMN("duration") ", bitrate, bits_per_sample, sample_rate, channels, audio_format, mime_type, "
    "file_size, extra_tags, thumbnail_path, last_scanned_at";

// Shared by both album lookups, by folder and by artist and title, so upsert_library_album decodes
// either row the same way.
constexpr std::string_view kAlbumColumns =
    "id, library_id, artist_id, title, title_normalized, album_dir, year, genre, cover_url, musicbrainz_id, "
    "album_type, total_tracks, " TAVRELO_REAL_COLUMN("total_duration") ", notes, created_at, updated_at";

#undef TAVRELO_REAL_COLUMN

// The conflict action rewrites the row in place, so its id survives and the cache_id values held
// by files and tracks keep pointing to it. Each tag column takes the new value even when that is
// NULL: a tag removed from the file disappears from the cache too. The string is built at program
// start from a constexpr column list, so it does not depend on the initialisation order of other
// globals.
const std::string kUpsertLibraryCache = fmt::format(
    "INSERT INTO library_cache (path, title, artist, album, album_artist, year, genre, track_number, disc_number, "
    "duration, bitrate, bits_per_sample, sample_rate, channels, audio_format, mime_type, file_size, extra_tags, "
    "thumbnail_path, last_scanned_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT(path) DO UPDATE SET title = excluded.title, artist = excluded.artist, album = excluded.album, "
    "album_artist = excluded.album_artist, year = excluded.year, genre = excluded.genre, "
    "track_number = excluded.track_number, disc_number = excluded.disc_number, duration = excluded.duration, "
    "bitrate = excluded.bitrate, bits_per_sample = excluded.bits_per_sample, sample_rate = excluded.sample_rate, "
    "channels = excluded.channels, audio_format = excluded.audio_format, mime_type = excluded.mime_type, "
    "file_size = excluded.file_size, extra_tags = excluded.extra_tags, thumbnail_path = excluded.thumbnail_path, "
    "last_scanned_at = CURRENT_TIMESTAMP "
    "RETURNING {}",
    kCacheColumns);

// The key of a library artist is the pair: the same artist has a separate row, with its own
// totals, in each library.
const std::string kLibraryArtistByKey =
    fmt::format("SELECT {} FROM library_artists WHERE library_id = ? AND artist_id = ?", kLibraryArtistColumns);

// The totals are left out, so they start at the table's defaults.
constexpr std::string_view kInsertLibraryArtist =
    "INSERT INTO library_artists (id, library_id, artist_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?)";

// The artist is no part of this key: one folder and one title key make one album in a library,
// whoever is credited.
const std::string kAlbumByFolder = fmt::format(
    "SELECT {} FROM library_albums WHERE library_id = ? AND title_normalized = ? AND album_dir = ?", kAlbumColumns);

// Twelve values, bound by upsert_library_album in this column order; the totals and notes are left
// to the table's defaults.
constexpr std::string_view kInsertLibraryAlbum =
    "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir, year, genre, "
    "cover_url, album_type, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The fallback lookup for an insert refused by the compatibility index. It ignores album_dir, so
// the row it answers may belong to another folder.
const std::string kAlbumByArtistAndTitle = fmt::format(
    "SELECT {} FROM library_albums WHERE library_id = ? AND artist_id = ? AND title_normalized = ?", kAlbumColumns);

// A credit met again keeps its id and its role; only library_id is rewritten. The fresh id bound
// as ?1 is then simply not used.
constexpr std::string_view kLinkAlbumArtist =
    "INSERT INTO library_album_artists (id, library_id, library_album_id, artist_id) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(library_album_id, artist_id) DO UPDATE SET library_id = excluded.library_id "
    "RETURNING id, library_id, library_album_id, artist_id, role";

// modified_at is overwritten even by NULL, so the caller has to pass the time it wants kept.
constexpr std::string_view kMarkFileIndexed =
    "UPDATE library_files SET status = 'indexed', modified_at = ?, cache_id = ?, updated_at = CURRENT_TIMESTAMP "
    "WHERE id = ?";

// The reverse of an indexed write: status, cache_id and updated_at go back together, and
// modified_at is left alone.
constexpr std::string_view kRestorePendingFile =
    "UPDATE library_files SET status = ?, cache_id = ?, updated_at = ? WHERE id = ?";

// Rewrites the row whether or not the values differ, so the count it gives is of albums matched,
// not of albums really changed. The variant with the suffix Aside counts real changes.
constexpr std::string_view kSetAlbumArtistAndType =
    "UPDATE library_albums SET artist_id = ?, album_type = ? WHERE id = ?";

// IF EXISTS makes this repeatable: a database that no longer has the index is left as it is.
constexpr std::string_view kDropAlbumCompatIndex = "DROP INDEX IF EXISTS idx_la_compat_0_2_4";

// A re-import of a file hits the (library_id, file_id) key and refreshes what comes from its tags.
// The row keeps its id, rating, play_count, favorite, last_played_at and created_at, since none of
// them is in the SET list: the rating bound here counts for a new track only.
const std::string kUpsertLibraryTrack = fmt::format(
    "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
    "title_normalized, track_number, disc_number, tags, duration, bitrate, sample_rate, rating, play_count, "
    "favorite, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
    "ON CONFLICT(library_id, file_id) DO UPDATE SET cache_id = excluded.cache_id, artist_id = excluded.artist_id, "
    "library_album_id = excluded.library_album_id, title = excluded.title, "
    "title_normalized = excluded.title_normalized, track_number = excluded.track_number, "
    "disc_number = excluded.disc_number, tags = excluded.tags, duration = excluded.duration, "
    "bitrate = excluded.bitrate, sample_rate = excluded.sample_rate, updated_at = CURRENT_TIMESTAMP "
    "RETURNING {}",
    kReturnedLibraryTrackColumns);

// The LEFT JOIN keeps a track whose cache row is gone or was never set; its album_artist then
// reads as NULL. The aliases are the names get_track_place_by_file_id asks for.
constexpr std::string_view kTrackPlaceByFileId =
    "SELECT t.id AS id, t.library_album_id AS library_album_id, t.artist_id AS artist_id, "
    "c.album_artist AS album_artist "
    "FROM library_tracks t LEFT JOIN library_cache c ON c.id = t.cache_id WHERE t.file_id = ? LIMIT 1";

// Plain SELECT, so the REAL affinity is already applied and the CASE of the returned columns is
// not needed.
constexpr std::string_view kTrackByFileId = "SELECT * FROM library_tracks WHERE file_id = ? LIMIT 1";

// The same self-healing pattern as the album credit: an existing pair keeps its id and takes the
// library id, and RETURNING still has a row to answer.
constexpr std::string_view kLinkTrackArtist =
    "INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(library_track_id, artist_id) DO UPDATE SET library_id = excluded.library_id "
    "RETURNING id, library_id, library_track_id, artist_id";

// The indexer may have stored `modified_at` as a number; the record reads it
// as text, so it is cast rather than refused.
constexpr std::string_view kLibraryFileColumns =
    "id, library_id, library_dir_id, cache_id, path, filename, extension, size, file_hash, "
    "CAST(modified_at AS TEXT) AS modified_at, status, is_available, error_message, created_at, updated_at, "
    "last_verified_at";

// The key of the files is (library_id, path), so the same path may stand in two libraries. This
// lookup answers one of them; find_library_file is the one that names the library.
const std::string kLibraryFileByPath =
    fmt::format("SELECT {} FROM library_files WHERE path = ? LIMIT 1", kLibraryFileColumns);

// On conflict nothing but the id is assigned, to itself: a file already known keeps its size,
// status and times, and the answered row is the stored one, not the values passed in.
const std::string kUpsertLibraryFile = fmt::format(
    "INSERT INTO library_files (id, library_id, library_dir_id, cache_id, path, filename, extension, size, "
    "file_hash, modified_at, status, is_available, error_message, created_at, updated_at, last_verified_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(library_id, path) DO UPDATE SET id = library_files.id "
    "RETURNING {}",
    kLibraryFileColumns);

// The import's writes of rows it has just found missing (inside its write
// transaction, so that nothing can come between): plain inserts, no
// RETURNING. SQLite gathers a RETURNING statement's rows in a temporary
// table of their own, which cost more than the insert itself, and the
// program knows every value it writes.
const std::string kLibraryFileByLibraryAndPath =
    fmt::format("SELECT {} FROM library_files WHERE library_id = ? AND path = ?", kLibraryFileColumns);

// No conflict clause: a path already in the library makes the insert fail. The caller must have
// looked first, in the same write transaction.
constexpr std::string_view kInsertLibraryFile =
    "INSERT INTO library_files (id, library_id, library_dir_id, cache_id, path, filename, extension, size, "
    "file_hash, modified_at, status, is_available, error_message, created_at, updated_at, last_verified_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Only the existence of the row matters to insert_new_library_cache; the id spares reading the
// wide row.
constexpr std::string_view kCacheIdByPath = "SELECT id FROM library_cache WHERE path = ?";

// Unlike the upsert, the scan time is bound as a twentieth value, so that the entry answered
// carries exactly the time stored.
constexpr std::string_view kInsertLibraryCache =
    "INSERT INTO library_cache (path, title, artist, album, album_artist, year, genre, track_number, disc_number, "
    "duration, bitrate, bits_per_sample, sample_rate, channels, audio_format, mime_type, file_size, extra_tags, "
    "thumbnail_path, last_scanned_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// play_count and favorite are literal zeros; the last two values are the creation and update
// times, bound rather than taken from the database clock so that the program knows them.
constexpr std::string_view kInsertLibraryTrack =
    "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
    "title_normalized, track_number, disc_number, tags, duration, bitrate, sample_rate, rating, play_count, "
    "favorite, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?)";

// The upsert for a connection whose triggers are on. Nobody counts its changes, so it may rewrite
// a row with the same library id.
constexpr std::string_view kAddTrackArtistLink =
    "INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(library_track_id, artist_id) DO UPDATE SET library_id = excluded.library_id";

// For a track just inserted, which cannot have credits yet. The same artist given twice for one
// track is refused by the unique key.
constexpr std::string_view kInsertTrackArtistLink =
    "INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id) VALUES (?, ?, ?, ?)";

// The album counterpart of the track credit above; numbered parameters, in the order id, library,
// album, artist.
constexpr std::string_view kAddAlbumArtistLink =
    "INSERT INTO library_album_artists (id, library_id, library_album_id, artist_id) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(library_album_id, artist_id) DO UPDATE SET library_id = excluded.library_id";

// The same writes for a writer whose triggers are off (TriggerWorkAside):
// each changes a row only where its trigger would fire, so that the rows
// changed say what to record. A credit met again keeps its row as it is;
// an album credit is inserted alone first, since its insert alone has a
// trigger, and a credit met gets only the library id.
constexpr std::string_view kAddTrackArtistLinkAside =
    "INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(library_track_id, artist_id) DO UPDATE SET library_id = excluded.library_id "
    "WHERE library_id IS NOT excluded.library_id";

// DO NOTHING reports zero rows for a credit already there, which is how add_album_artist_link
// tells a new credit from a known one.
constexpr std::string_view kInsertAlbumArtistLinkAside =
    "INSERT INTO library_album_artists (id, library_id, library_album_id, artist_id) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(library_album_id, artist_id) DO NOTHING";

// IS NOT compares NULL as a value, so a credit without a library id is filled in too, while one
// that already has the right id is not touched.
constexpr std::string_view kMoveAlbumArtistLinkAside =
    "UPDATE library_album_artists SET library_id = ?1 WHERE library_album_id = ?2 AND artist_id = ?3 "
    "AND library_id IS NOT ?1";

// Counts the tracks stored at the moment of the call; tracks added to the album later are not in
// the figure.
constexpr std::string_view kAlbumTrackCount = "SELECT COUNT(*) AS n FROM library_tracks WHERE library_album_id = ?";

// The row-value test skips the update when both columns already hold the new values. If only
// album_type differs the pair differs, and both columns are written. IS NOT also handles a NULL
// artist_id, where a plain inequality would yield NULL and skip the row.
constexpr std::string_view kSetAlbumArtistAndTypeAside =
    "UPDATE library_albums SET artist_id = ?1, album_type = ?2 WHERE id = ?3 AND (artist_id, album_type) IS NOT (?1, ?2)";

// `now` as CURRENT_TIMESTAMP writes it: to the second.
entity::Timestamp whole_second(entity::Timestamp now) {
    // Floors rather than rounds: 05.789 seconds becomes 05. With no fraction left,
    // sqlite_time_text writes the same shape as CURRENT_TIMESTAMP, and the entity answered holds
    // the same instant as the stored text.
    return std::chrono::floor<std::chrono::seconds>(now);
}

// Runs an insert; false when a unique key refused it.
bool inserted_unless_taken(Connection& db, std::string_view sql, const std::vector<db::Value>& values) {
    // By default SQLite undoes only the statement that broke a constraint, so an open transaction
    // is still usable and the caller can look the row up again.
    try {
        db.execute(sql, values);
        return true;
    } catch (const db::DatabaseError& e) {
        // Other failures, such as a foreign key or a busy database, are passed on: treating them
        // as a row already present would hide them.
        if (!is_unique_violation(e)) throw;
        return false;
    }
}

std::optional<std::string> time_value(const std::optional<entity::Timestamp>& t) {
    // An absent time is bound as NULL, not as an empty text.
    if (!t)
        return std::nullopt;
    return rfc3339_offset_text(*t);
}

// The fraction of a time of day: none when zero, else the shortest of 3, 6
// or 9 digits that is exact.
std::string fraction_text(std::int64_t nanos) {
    // Expects 0 to 999'999'999. Traced: 250'000'000 gives .250, 1'234'000 gives .001234, and 1'500
    // is no whole number of microseconds, so it gives .000001500. The zero padding matters:
    // without it 1'234'000 would read as .1234.
    if (nanos == 0)
        return {};
    if (nanos % 1'000'000 == 0)
        return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0)
        return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

std::string date_time_text(entity::Timestamp t, char between) {
    using namespace std::chrono;
    // floor, not a truncating cast, keeps the time of day positive before the epoch: one second
    // before it falls on the previous day at 23:59:59, instead of on the epoch's day with a
    // negative time.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> tod{t - day};
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), between,
                       tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                       fraction_text(tod.subseconds().count()));
}

}  // namespace

// The shape of CURRENT_TIMESTAMP, a space between date and time and no offset, as long as `t` is a
// whole second; otherwise a fraction follows the seconds. Callers that want the exact shape pass
// the time through whole_second first.
std::string sqlite_time_text(entity::Timestamp t) { return date_time_text(t, ' '); }

// The time is UTC already, so the offset is a constant and nothing is converted. Used for times
// that come from the caller's records, whose fraction is kept.
std::string rfc3339_offset_text(entity::Timestamp t) { return date_time_text(t, 'T') + "+00:00"; }

bool is_unique_violation(const db::DatabaseError& error) noexcept {
    // SQLite's extended result codes for a UNIQUE constraint (2067) and a PRIMARY KEY (1555). The
    // plain constraint code 19 is not accepted, since it also covers NOT NULL, CHECK and foreign
    // keys.
    return error.code() == 2067 || error.code() == 1555;
}

entity::Artist upsert_artist(Connection& db, std::string_view name, std::string_view name_normalized,
                             std::string_view sort_name, library::TriggerWorkAside* aside) {
    // One lookup, run before the insert and again after a conflict. It goes by name_normalized
    // alone, so an artist found keeps its stored name and sort_name whatever was passed in.
    auto found = [&]() -> std::optional<entity::Artist> {
        auto row = db.fetch_optional(kArtistByKey, db::params(name_normalized));
        if (!row) return std::nullopt;
        return entity::decode_artist_row(*row);
    };
    if (auto artist = found()) return std::move(*artist);
    entity::Artist artist;
    artist.id = helper::uuid::new_uuid_v7();
    artist.name = std::string(name);
    artist.name_normalized = std::string(name_normalized);
    artist.sort_name = std::string(sort_name);
    // The entity gets the floored time and the row the text made from it, so the record answered
    // here agrees with a later read of the row.
    artist.created_at = artist.updated_at = whole_second(std::chrono::system_clock::now());
    const std::string stamp = sqlite_time_text(artist.created_at);
    if (inserted_unless_taken(db, kInsertArtist,
                              db::params(artist.id, name, name_normalized, sort_name, stamp, stamp))) {
        // Reported only after the insert took place: an artist found, or one inserted by another
        // connection, adds no work for the triggers to be replaced.
        if (aside) aside->artist_inserted(artist.id);
        return artist;
    }
    // Written meanwhile by another connection outside a transaction.
    if (auto other = found()) return std::move(*other);
    // Reached when a unique key refused the row yet no artist has this name_normalized, for
    // instance because the other row was deleted in between.
    throw db::DatabaseError("artiste introuvable après un conflit : " + std::string(name_normalized));
}

std::vector<entity::Artist> list_artists_without_image(Connection& db) {
    // No match gives an empty vector.
    return entity::record::from_rows<entity::Artist>(db.fetch_all(kArtistsWithoutImage));
}

entity::LibraryArtist upsert_library_artist(Connection& db, std::int64_t library_id, std::string_view artist_id,
                                            library::TriggerWorkAside* aside) {
    // Found by (library_id, artist_id). As in upsert_artist, it runs again after a refused insert,
    // because another connection may have added the row in between.
    auto found = [&]() -> std::optional<entity::LibraryArtist> {
        auto row = db.fetch_optional(kLibraryArtistByKey, db::params(library_id, artist_id));
        if (!row) return std::nullopt;
        return entity::decode_library_artist_row(*row);
    };
    if (auto member = found()) return std::move(*member);
    entity::LibraryArtist member;
    member.id = helper::uuid::new_uuid_v7();
    member.library_id = library_id;
    member.artist_id = std::string(artist_id);
    member.created_at = member.updated_at = whole_second(std::chrono::system_clock::now());
    const std::string stamp = sqlite_time_text(member.created_at);
    if (inserted_unless_taken(db, kInsertLibraryArtist, db::params(member.id, library_id, artist_id, stamp, stamp))) {
        // Only the library is passed on: joining a library concerns that library, and the artist
        // row itself has not changed.
        if (aside) aside->library_artist_inserted(library_id);
        return member;
    }
    if (auto other = found()) return std::move(*other);
    throw db::DatabaseError("artiste de la bibliothèque introuvable après un conflit : " + std::string(artist_id));
}

entity::LibraryTrack upsert_library_track(Connection& db, const NewLibraryTrack& t) {
    // fetch_one fits because an upsert with a DO UPDATE action affects a row on either path, so
    // RETURNING answers one. The new id is used only if the file has no track in this library; the
    // decoded id is the one to rely on.
    return entity::decode_library_track_row(db.fetch_one(
        kUpsertLibraryTrack,
        db::params(helper::uuid::new_uuid_v7(), t.library_id, t.file_id, t.cache_id, t.artist_id, t.library_album_id,
                   t.title, t.title_normalized, t.track_number, t.disc_number, t.tags, t.duration, t.bitrate,
                   t.sample_rate, t.rating)));
}

std::optional<TrackPlace> get_track_place_by_file_id(Connection& db, std::string_view file_id) {
    auto row = db.fetch_optional(kTrackPlaceByFileId, db::params(file_id));
    // No track for this file yet. A track without album or artist is still answered, with those
    // fields empty.
    if (!row)
        return std::nullopt;
    TrackPlace place;
    place.id = row->get_text("id");
    place.library_album_id = row->get_opt_text("library_album_id");
    place.artist_id = row->get_opt_text("artist_id");
    place.album_artist = row->get_opt_text("album_artist");
    return place;
}

std::optional<entity::LibraryTrack> get_library_track_by_file_id(Connection& db, std::string_view file_id) {
    auto row = db.fetch_optional(kTrackByFileId, db::params(file_id));
    if (!row)
        return std::nullopt;
    return entity::decode_library_track_row(*row);
}

entity::LibraryTrackArtist link_track_artist(Connection& db, std::int64_t library_id,
                                             std::string_view library_track_id, std::string_view artist_id) {
    // Credits take the hex form of the id, as in the other two writers of track credits.
    return entity::decode_library_track_artist_row(
        db.fetch_one(kLinkTrackArtist,
                     db::params(helper::uuid::new_uuid_v7_hex(), library_id, library_track_id, artist_id)));
}

std::optional<entity::LibraryFile> get_library_file(Connection& db, std::string_view path) {
    auto row = db.fetch_optional(kLibraryFileByPath, db::params(path));
    if (!row)
        return std::nullopt;
    return entity::decode_library_file_row(*row);
}

entity::LibraryFile upsert_library_file(Connection& db, const NewLibraryFile& f) {
    // Compare the answered id with nothing made here: for a known path it is the stored row's, and
    // the generated one is dropped.
    return entity::decode_library_file_row(db.fetch_one(
        kUpsertLibraryFile,
        db::params(helper::uuid::new_uuid_v7(), f.library_id, f.library_dir_id, f.cache_id, f.path, f.filename,
                   f.extension, f.size, f.file_hash, f.modified_at, f.status, f.is_available, f.error_message,
                   rfc3339_offset_text(f.created_at), rfc3339_offset_text(f.updated_at),
                   time_value(f.last_verified_at))));
}

std::optional<entity::LibraryFile> find_library_file(Connection& db, std::int64_t library_id, std::string_view path) {
    auto row = db.fetch_optional(kLibraryFileByLibraryAndPath, db::params(library_id, path));
    if (!row) return std::nullopt;
    return entity::decode_library_file_row(*row);
}

namespace {

// The new file row `f` answers as written (its id made here).
entity::LibraryFile new_file_record(const NewLibraryFile& f) {
    // Copies the values before any statement runs, so both file inserts can answer a record
    // without a second read. The caller still has to write file.id into the row.
    entity::LibraryFile file;
    file.id = helper::uuid::new_uuid_v7();
    file.library_id = f.library_id;
    file.library_dir_id = f.library_dir_id;
    file.cache_id = f.cache_id;
    file.path = f.path;
    file.filename = f.filename;
    // The record's extension is plain text, so a missing one becomes an empty text there, while
    // the inserts bind f.extension itself.
    file.extension = f.extension.value_or("");
    file.size = f.size;
    file.file_hash = f.file_hash;
    file.modified_at = f.modified_at;
    file.status = f.status;
    file.is_available = f.is_available;
    file.error_message = f.error_message;
    file.created_at = f.created_at;
    file.updated_at = f.updated_at;
    file.last_verified_at = f.last_verified_at;
    return file;
}

}  // namespace

RecordedFile find_or_insert_library_file(Connection& db, const NewLibraryFile& f, library::TriggerWorkAside* aside) {
    // The flag false tells the caller that the file was known and that the stored values, not
    // those of `f`, are in the record. Lookup and insert are two statements: they must share a
    // write transaction, or another connection could add the path in between and make the insert
    // throw.
    if (auto found = find_library_file(db, f.library_id, f.path)) return {std::move(*found), false};
    RecordedFile made{new_file_record(f), true};
    db.execute(kInsertLibraryFile,
               db::params(made.file.id, f.library_id, f.library_dir_id, f.cache_id, f.path, f.filename, f.extension,
                          f.size, f.file_hash, f.modified_at, f.status, f.is_available, f.error_message,
                          rfc3339_offset_text(f.created_at), rfc3339_offset_text(f.updated_at),
                          time_value(f.last_verified_at)));
    // The folder and the size are enough for the bookkeeping of the file's folder; nothing is
    // reported when the file was found.
    if (aside) aside->file_inserted(f.library_dir_id, f.size);
    return made;
}

entity::LibraryFile insert_indexed_library_file(Connection& db, const NewLibraryFile& f, std::int64_t cache_id,
                                                entity::Timestamp now, library::TriggerWorkAside* aside) {
    // Writes the file directly in its final state, sparing an insert as pending and an update. The
    // row gets status 'indexed', `cache_id` and `now`; the record answered keeps the status,
    // cache_id and updated_at of `f`, the three values restore_pending_library_file needs to put
    // the row back. Do not read the record as the row's current state.
    entity::LibraryFile file = new_file_record(f);
    db.execute(kInsertLibraryFile,
               db::params(file.id, f.library_id, f.library_dir_id, cache_id, f.path, f.filename, f.extension, f.size,
                          f.file_hash, f.modified_at, "indexed", f.is_available, f.error_message,
                          rfc3339_offset_text(f.created_at), sqlite_time_text(whole_second(now)),
                          time_value(f.last_verified_at)));
    if (aside) aside->file_inserted(f.library_dir_id, f.size);
    return file;
}

// Expects the record that insert_indexed_library_file answered. The update is the left side of the
// condition so that it runs with or without `aside`; testing `aside` first would skip the write
// when it is null. A file id that no longer exists changes no row and reports nothing.
void restore_pending_library_file(Connection& db, const entity::LibraryFile& file, library::TriggerWorkAside* aside) {
    // The row was written indexed with its cache row: the pending state
    // changes both, which its generation trigger watches.
    if (db.execute(kRestorePendingFile,
                   db::params(file.status, file.cache_id, rfc3339_offset_text(file.updated_at), file.id)) > 0 &&
        aside)
        aside->file_changed();
}

std::optional<entity::TrackDetails> get_track_details_by_file(Connection& db, std::string_view file_id) {
    // The track values come first and the cache's fill the gaps.
    static const std::string sql = std::string(library::track_details_select()) + "WHERE lt.file_id = ? LIMIT 1";
    // The select text is assembled once, on the first call, and reused after that.
    auto row = db.fetch_optional(sql, db::params(file_id));
    if (!row)
        return std::nullopt;
    return entity::record::from_row<entity::TrackDetails>(*row);
}

std::vector<entity::TrackDetails> get_track_details_by_files(Connection& db, const std::vector<std::string>& file_ids) {
    // Keeps the number of bound parameters per statement bounded: 1200 ids run as 500, 500 and
    // 200. An empty list runs no statement.
    constexpr std::size_t kChunk = 500;
    std::vector<entity::TrackDetails> out;
    out.reserve(file_ids.size());
    for (std::size_t start = 0; start < file_ids.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, file_ids.size() - start);
        std::string sql = std::string(library::track_details_select()) + "WHERE lt.file_id IN (";
        // One placeholder per id, the comma before each but the first: n = 3 gives ?,?,?. The text
        // therefore changes with n.
        for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
        sql += ")";
        std::vector<db::Value> binds(file_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                     file_ids.begin() + static_cast<std::ptrdiff_t>(start + n));
        // Read by position from the statement: an unchanged re-import reads
        // every track of the folder this way.
        entity::record::for_each_record<entity::TrackDetails>(db, sql, binds, [&](entity::TrackDetails&& track) {
            // Rows arrive in the database's order, not in that of `file_ids`, and an id without a
            // track gives none. Match results by their own fields, not by position.
            out.push_back(std::move(track));
            return true;
        });
    }
    return out;
}

std::vector<entity::TrackDetails> get_track_details_in_rows(Connection& db, std::int64_t library_id,
                                                            std::int64_t first, std::int64_t last) {
    // Both ends of BETWEEN are included, so neighbouring ranges must not share a bound: 1 to 500
    // is followed by 501 to 1000. The library filter stays necessary because rowids of several
    // libraries may be interleaved in one range.
    static const std::string sql =
        std::string(library::track_details_select()) + "WHERE lt.library_id = ? AND lt.rowid BETWEEN ? AND ?";
    std::vector<entity::TrackDetails> out;
    entity::record::for_each_record<entity::TrackDetails>(db, sql, db::params(library_id, first, last),
                                                          [&](entity::TrackDetails&& track) {
                                                              out.push_back(std::move(track));
                                                              return true;
                                                          });
    return out;
}

namespace {

// A track's row of the two joins the details' select makes without a left
// join: the track and its file.
constexpr std::string_view kTrackSizes =
    "SELECT lf.path AS path, lf.size AS size FROM library_tracks lt INNER JOIN library_files lf ON lf.id = lt.file_id ";

// Fills only path and size, leaving the other fields of the details at their defaults; `sql` must
// therefore select columns with these two names.
std::vector<entity::TrackDetails> track_sizes(Connection& db, const std::string& sql, const std::vector<db::Value>& binds) {
    std::vector<entity::TrackDetails> out;
    for (const auto& row : db.fetch_all(sql, binds)) {
        entity::TrackDetails track;
        track.path = row.get_text("path");
        // A NULL size counts as 0, so that a sum over the result needs no special case.
        track.size = row.is_null("size") ? 0 : row.get_int("size");
        out.push_back(std::move(track));
    }
    return out;
}

}  // namespace

std::vector<entity::TrackDetails> get_track_sizes_by_files(Connection& db, const std::vector<std::string>& file_ids) {
    // The same slicing as in get_track_details_by_files, against the narrower select.
    constexpr std::size_t kChunk = 500;
    std::vector<entity::TrackDetails> out;
    for (std::size_t start = 0; start < file_ids.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, file_ids.size() - start);
        std::string sql;
        // Room for the whole text at once: the WHERE part with its brackets takes 22 characters,
        // and n placeholders with their commas take 2n - 1.
        sql.reserve(kTrackSizes.size() + 24 + 2 * n);
        sql.append(kTrackSizes).append("WHERE lt.file_id IN (");
        for (std::size_t i = 0; i < n; ++i) sql.append(i == 0 ? "?" : ",?");
        sql.append(")");
        std::vector<db::Value> binds(file_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                     file_ids.begin() + static_cast<std::ptrdiff_t>(start + n));
        auto piece = track_sizes(db, sql, binds);
        // Moves the strings out of the piece, which is dropped at the end of this round.
        out.insert(out.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
    }
    return out;
}

std::vector<entity::TrackDetails> get_track_sizes_in_rows(Connection& db, std::int64_t library_id, std::int64_t first,
                                                          std::int64_t last) {
    // Same inclusive rowid range as get_track_details_in_rows, so one set of ranges serves both.
    static const std::string sql = std::string(kTrackSizes) + "WHERE lt.library_id = ? AND lt.rowid BETWEEN ? AND ?";
    return track_sizes(db, sql, db::params(library_id, first, last));
}

std::optional<std::pair<std::int64_t, std::int64_t>> track_row_bounds(Connection& db, std::int64_t library_id) {
    // An aggregate without GROUP BY answers one row even for a library without tracks, so
    // fetch_one is right here; both columns are then NULL, which becomes nullopt below. The bounds
    // may enclose gaps and rows of other libraries, so last - first + 1 is an upper limit on the
    // tracks, not their count.
    const auto row = db.fetch_one(
        "SELECT MIN(rowid) AS first, MAX(rowid) AS last FROM library_tracks WHERE library_id = ?",
        db::params(library_id));
    if (row.is_null("first") || row.is_null("last")) return std::nullopt;
    return std::make_pair(row.get_int("first"), row.get_int("last"));
}

namespace {

// Fixed so that the statement text never varies and one prepared statement serves lists of any
// length. The SQL and the binding loop both depend on it.
constexpr std::size_t kDetailsReaderIds = 8;

std::string details_by_files_sql() {
    std::string sql = std::string(library::track_details_select()) + "WHERE lt.file_id IN (";
    // Gives exactly kDetailsReaderIds placeholders; read must bind as many values each time.
    for (std::size_t i = 0; i < kDetailsReaderIds; ++i) sql += i == 0 ? "?" : ",?";
    return sql + ")";
}

}  // namespace

TrackDetailsByFilesReader::TrackDetailsByFilesReader()
    : statement_(std::make_unique<db::PreparedView>(details_by_files_sql())) {}

// Defined here, where PreparedView is a complete type, as destroying the unique_ptr requires.
TrackDetailsByFilesReader::~TrackDetailsByFilesReader() = default;

std::vector<entity::TrackDetails> TrackDetailsByFilesReader::read(Connection& db,
                                                                  const std::vector<std::string>& file_ids) {
    std::vector<entity::TrackDetails> out;
    out.reserve(file_ids.size());
    std::vector<db::Value> binds;
    // Ten ids make two runs: the first binds eight, the second the last two and six NULLs. An
    // empty list makes no run.
    for (std::size_t start = 0; start < file_ids.size(); start += kDetailsReaderIds) {
        // The previous run's values must go, or the new ones would land behind them and exceed the
        // placeholders.
        binds.clear();
        // A missing id is bound as NULL, which no file_id equals.
        for (std::size_t i = start; i < start + kDetailsReaderIds; ++i)
            binds.push_back(i < file_ids.size() ? db::Value{file_ids[i]} : db::Value{nullptr});
        entity::record::for_each_record<entity::TrackDetails>(*statement_, db, binds,
                                                              [&](entity::TrackDetails&& track) {
                                                                  out.push_back(std::move(track));
                                                                  return true;
                                                              });
    }
    return out;
}

entity::LibraryCacheEntry upsert_library_cache(Connection& db, const entity::LibraryCacheCreate& c) {
    // Nineteen values in the order of the column list; the scan time comes from the database
    // clock. As the SQL replaces each tag column, `c` must be the complete set of tags, not just
    // the changed ones.
    return entity::record::from_row<entity::LibraryCacheEntry>(db.fetch_one(
        kUpsertLibraryCache,
        db::params(c.path, c.title, c.artist, c.album, c.album_artist, c.year, c.genre, c.track_number,
                   c.disc_number, c.duration, c.bitrate, c.bits_per_sample, c.sample_rate, c.channels,
                   c.audio_format, c.mime_type, c.file_size, c.extra_tags, c.thumbnail_path)));
}

std::optional<entity::LibraryCacheEntry> insert_new_library_cache(Connection& db, const entity::LibraryCacheCreate& c,
                                                                  entity::Timestamp now,
                                                                  library::TriggerWorkAside* aside) {
    // nullopt means the path is already cached and nothing was written; the caller then chooses
    // what to do with that row, for example upsert_library_cache. The check holds until the insert
    // only inside a write transaction.
    if (db.fetch_optional(kCacheIdByPath, db::params(c.path))) return std::nullopt;
    const entity::Timestamp scanned = whole_second(now);
    db.execute(kInsertLibraryCache,
               db::params(c.path, c.title, c.artist, c.album, c.album_artist, c.year, c.genre, c.track_number,
                          c.disc_number, c.duration, c.bitrate, c.bits_per_sample, c.sample_rate, c.channels,
                          c.audio_format, c.mime_type, c.file_size, c.extra_tags, c.thumbnail_path,
                          sqlite_time_text(scanned)));
    if (aside) aside->cache_inserted();
    entity::LibraryCacheEntry entry;
    // The cache id is assigned by SQLite, unlike the uuids made here. It is the connection's last
    // inserted rowid, so it has to be read before another insert runs on this connection.
    entry.id = db.last_insert_rowid();
    entry.path = c.path;
    entry.title = c.title;
    entry.artist = c.artist;
    entry.album = c.album;
    entry.album_artist = c.album_artist;
    entry.year = c.year;
    entry.genre = c.genre;
    entry.track_number = c.track_number;
    entry.disc_number = c.disc_number;
    entry.duration = c.duration;
    entry.bitrate = c.bitrate;
    entry.bits_per_sample = c.bits_per_sample;
    entry.sample_rate = c.sample_rate;
    entry.channels = c.channels;
    entry.audio_format = c.audio_format;
    entry.mime_type = c.mime_type;
    entry.file_size = c.file_size;
    entry.extra_tags = c.extra_tags;
    entry.thumbnail_path = c.thumbnail_path;
    entry.last_scanned_at = scanned;
    return entry;
}

// For a file known to have no track in this library: a second one breaks the unique key and
// throws, where upsert_library_track would update. play_count and favorite are written as 0 by the
// SQL and are not set on the record, which shows the entity's own defaults for them.
entity::LibraryTrack insert_new_library_track(Connection& db, const NewLibraryTrack& t, entity::Timestamp now,
                                              library::TriggerWorkAside* aside) {
    entity::LibraryTrack track;
    track.id = helper::uuid::new_uuid_v7();
    track.created_at = track.updated_at = whole_second(now);
    const std::string stamp = sqlite_time_text(track.created_at);
    db.execute(kInsertLibraryTrack,
               db::params(track.id, t.library_id, t.file_id, t.cache_id, t.artist_id, t.library_album_id, t.title,
                          t.title_normalized, t.track_number, t.disc_number, t.tags, t.duration, t.bitrate,
                          t.sample_rate, t.rating, stamp, stamp));
    // Needs the ids of the artist and album already written, and comes after the insert, so a
    // failed insert leaves no work recorded.
    if (aside) aside->track_inserted(t.library_id, t.artist_id, t.library_album_id, track.id);
    track.library_id = t.library_id;
    track.file_id = t.file_id;
    track.cache_id = t.cache_id;
    track.artist_id = t.artist_id;
    track.library_album_id = t.library_album_id;
    track.title = t.title;
    track.title_normalized = t.title_normalized;
    track.track_number = t.track_number;
    track.disc_number = t.disc_number;
    track.tags = t.tags;
    track.duration = t.duration;
    track.bitrate = t.bitrate;
    track.sample_rate = t.sample_rate;
    track.rating = t.rating;
    return track;
}

void add_track_artist_link(Connection& db, std::int64_t library_id, std::string_view library_track_id,
                           std::string_view artist_id, library::TriggerWorkAside* aside) {
    // With `aside` the statement changes a row only for a new credit or a different library id.
    // Adding the same credit twice thus gives 1 and then 0, and the second call records nothing.
    const std::int64_t changed =
        db.execute(aside ? kAddTrackArtistLinkAside : kAddTrackArtistLink,
                   db::params(helper::uuid::new_uuid_v7_hex(), library_id, library_track_id, artist_id));
    if (aside && changed > 0) aside->track_artist_written(library_id, artist_id);
}

void insert_track_artist_link(Connection& db, std::int64_t library_id, std::string_view library_track_id,
                              std::string_view artist_id, library::TriggerWorkAside* aside) {
    // Throws on a pair that exists. That strictness is why the next line can report the credit
    // without looking at a row count.
    db.execute(kInsertTrackArtistLink,
               db::params(helper::uuid::new_uuid_v7_hex(), library_id, library_track_id, artist_id));
    if (aside) aside->track_artist_written(library_id, artist_id);
}

void add_album_artist_link(Connection& db, std::int64_t library_id, std::string_view library_album_id,
                           std::string_view artist_id, library::TriggerWorkAside* aside) {
    if (!aside) {
        db.execute(kAddAlbumArtistLink,
                   db::params(helper::uuid::new_uuid_v7(), library_id, library_album_id, artist_id));
        return;
    }
    // The insert is tried first and its row count decides: above 0 the credit is new and its track
    // count is recorded, 0 means it exists and only its library id may need to change.
    if (db.execute(kInsertAlbumArtistLinkAside,
                   db::params(helper::uuid::new_uuid_v7(), library_id, library_album_id, artist_id)) > 0) {
        // Its trigger adds the album's tracks written so far to the artist's.
        aside->album_artist_inserted(
            library_id, artist_id, db.fetch_one(kAlbumTrackCount, db::params(library_album_id)).get_int("n"));
        return;
    }
    // Parameter ?1 is the library here, not an id as in the insert above. Its row count is not
    // used: moving a credit has no trigger work to record.
    db.execute(kMoveAlbumArtistLinkAside, db::params(library_id, library_album_id, artist_id));
}

entity::LibraryAlbumRow upsert_library_album(Connection& db, const NewLibraryAlbum& a,
                                             library::TriggerWorkAside* aside) {
    // Looks up by library, title key and folder. An album found is answered as stored: the artist,
    // year, genre, cover and type of `a` are not written to it.
    auto found = [&]() -> std::optional<entity::LibraryAlbumRow> {
        auto row = db.fetch_optional(kAlbumByFolder, db::params(a.library_id, a.title_normalized, a.album_dir));
        if (!row) return std::nullopt;
        return entity::record::from_row<entity::LibraryAlbumRow>(*row);
    };
    if (auto album = found()) return std::move(*album);
    entity::LibraryAlbumRow album;
    album.id = helper::uuid::new_uuid_v7();
    album.library_id = a.library_id;
    album.artist_id = a.artist_id;
    album.title = a.title;
    album.title_normalized = a.title_normalized;
    album.album_dir = a.album_dir;
    album.year = a.year;
    album.genre = a.genre;
    album.cover_url = a.cover_url;
    // A missing type is settled before the insert, and the resolved value is bound, so row and
    // record agree.
    album.album_type = a.album_type.value_or("album");
    album.created_at = album.updated_at = whole_second(std::chrono::system_clock::now());
    const std::string stamp = sqlite_time_text(album.created_at);
    if (inserted_unless_taken(db, kInsertLibraryAlbum,
                              db::params(album.id, a.library_id, a.artist_id, a.title, a.title_normalized,
                                         a.album_dir, a.year, a.genre, a.cover_url, album.album_type, stamp, stamp))) {
        // Only an album really inserted here is reported; both fallbacks below answer an existing
        // one.
        if (aside) aside->album_inserted(a.library_id, a.artist_id, album.id);
        return album;
    }
    // The order matters: the exact folder match is preferred, for the case of another connection
    // having just inserted the same album, before settling for one that shares only artist and
    // title key.
    if (auto other = found()) return std::move(*other);
    // The folder key held, so the key refused is the compatibility index
    // on (library, artist, title key): that album is the one to use.
    return entity::record::from_row<entity::LibraryAlbumRow>(
        db.fetch_one(kAlbumByArtistAndTitle, db::params(a.library_id, a.artist_id, a.title_normalized)));
}

entity::LibraryAlbumArtist link_album_artist(Connection& db, std::int64_t library_id,
                                             std::string_view library_album_id, std::string_view artist_id) {
    // Answers the stored credit, including the role, which this call never sets.
    return entity::record::from_row<entity::LibraryAlbumArtist>(db.fetch_one(
        kLinkAlbumArtist, db::params(helper::uuid::new_uuid_v7(), library_id, library_album_id, artist_id)));
}

std::int64_t mark_file_indexed(Connection& db, std::string_view file_id,
                               const std::optional<std::string>& modified_at, std::int64_t cache_id) {
    // Bound in the order of the SQL, with the id last, not in that of the parameters. Answers the
    // number of rows changed: 0 if the file id is unknown.
    return db.execute(kMarkFileIndexed, db::params(modified_at, cache_id, file_id));
}

std::int64_t set_album_artist_and_type(Connection& db, std::string_view album_id, std::string_view artist_id,
                                       std::string_view album_type, library::TriggerWorkAside* aside) {
    // Without `aside` the answer is 1 for any existing album, even one that already had this
    // artist and type; with it, such an album gives 0.
    if (!aside) return db.execute(kSetAlbumArtistAndType, db::params(artist_id, album_type, album_id));
    // The album's artist takes one use from its former artist to the new one
    // (the kept counts), which the triggers read from the row: this rare
    // update (the compilation rule) runs with them on.
    std::int64_t changed = 0;
    // The triggers are on only for the duration of this call. The lambda fills `changed` by
    // reference, since the count is needed after it returns.
    aside->with_triggers(db, [&] {
        changed = db.execute(kSetAlbumArtistAndTypeAside, db::params(artist_id, album_type, album_id));
    });
    return changed;
}

// Once the index is gone, it no longer refuses a second folder with the same artist and title key
// in a library, so upsert_library_album can give each folder its own album.
void drop_album_compat_index(Connection& db) { db.execute(kDropAlbumCompatIndex); }

}  // namespace tavrelo::repository
