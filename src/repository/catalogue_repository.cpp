#include "repository/catalogue_repository.hpp"

#include <chrono>

#include <fmt/format.h>

#include "helper/database/sqlite.hpp"
#include "helper/uuid/uuid_v4.hpp"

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

constexpr std::string_view kUpsertArtist =
    "INSERT INTO artists (id, name, name_normalized, sort_name, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
    "ON CONFLICT(name_normalized) DO UPDATE SET id = id "
    "RETURNING id, name, name_normalized, sort_name, bio, image_url, musicbrainz_id, created_at, updated_at";

constexpr std::string_view kArtistsWithoutImage = "SELECT * FROM artists WHERE image_url IS NULL ORDER BY name";

constexpr std::string_view kUpsertLibraryArtist =
    "INSERT INTO library_artists (id, library_id, artist_id, created_at, updated_at) "
    "VALUES (?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
    "ON CONFLICT(library_id, artist_id) DO UPDATE SET id = id "
    "RETURNING id, library_id, artist_id, total_albums, total_tracks, "
    TAVRELO_REAL_COLUMN("total_duration") ", custom_image_url, notes, created_at, updated_at";

constexpr std::string_view kReturnedLibraryTrackColumns =
    "id, library_id, file_id, cache_id, artist_id, library_album_id, title, title_normalized, track_number, "
    "disc_number, tags, " TAVRELO_REAL_COLUMN("duration") ", bitrate, sample_rate, play_count, last_played_at, "
    TAVRELO_REAL_COLUMN("rating") ", favorite, created_at, updated_at";
#undef TAVRELO_REAL_COLUMN

const std::string kUpsertLibraryTrack = fmt::format(
    "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
    "title_normalized, track_number, disc_number, tags, duration, bitrate, sample_rate, rating, play_count, "
    "favorite, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
    "ON CONFLICT(library_id, file_id) DO UPDATE SET id = id "
    "RETURNING {}",
    kReturnedLibraryTrackColumns);

constexpr std::string_view kTrackByFileId = "SELECT * FROM library_tracks WHERE file_id = ? LIMIT 1";

constexpr std::string_view kLinkTrackArtist =
    "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) VALUES (?, ?, ?) "
    "ON CONFLICT(library_track_id, artist_id) DO UPDATE SET library_id = excluded.library_id "
    "RETURNING id, library_id, library_track_id, artist_id";

// The indexer may have stored `modified_at` as a number; the record reads it
// as text, so it is cast rather than refused.
constexpr std::string_view kLibraryFileColumns =
    "id, library_id, library_dir_id, cache_id, path, filename, extension, size, file_hash, "
    "CAST(modified_at AS TEXT) AS modified_at, status, is_available, error_message, created_at, updated_at, "
    "last_verified_at";

const std::string kLibraryFileByPath =
    fmt::format("SELECT {} FROM library_files WHERE path = ? LIMIT 1", kLibraryFileColumns);

const std::string kUpsertLibraryFile = fmt::format(
    "INSERT INTO library_files (id, library_id, library_dir_id, cache_id, path, filename, extension, size, "
    "file_hash, modified_at, status, is_available, error_message, created_at, updated_at, last_verified_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(library_id, path) DO UPDATE SET id = id "
    "RETURNING {}",
    kLibraryFileColumns);

std::optional<std::string> time_value(const std::optional<entity::Timestamp>& t) {
    if (!t)
        return std::nullopt;
    return sqlite_time_text(*t);
}

}  // namespace

std::string sqlite_time_text(entity::Timestamp t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> tod{t - day};
    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    const auto nanos = tod.subseconds().count();
    if (nanos == 0)
        return out;
    if (nanos % 1'000'000 == 0)
        return out + fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0)
        return out + fmt::format(".{:06}", nanos / 1'000);
    return out + fmt::format(".{:09}", nanos);
}

entity::Artist upsert_artist(Connection& db, std::string_view name, std::string_view name_normalized,
                             std::string_view sort_name) {
    return entity::decode_artist_row(
        db.fetch_one(kUpsertArtist, db::params(helper::uuid::new_uuid_v4(), name, name_normalized, sort_name)));
}

std::vector<entity::Artist> list_artists_without_image(Connection& db) {
    return entity::record::from_rows<entity::Artist>(db.fetch_all(kArtistsWithoutImage));
}

entity::LibraryArtist upsert_library_artist(Connection& db, std::int64_t library_id, std::string_view artist_id) {
    return entity::decode_library_artist_row(
        db.fetch_one(kUpsertLibraryArtist, db::params(helper::uuid::new_uuid_v4(), library_id, artist_id)));
}

entity::LibraryTrack upsert_library_track(Connection& db, const NewLibraryTrack& t) {
    return entity::decode_library_track_row(db.fetch_one(
        kUpsertLibraryTrack,
        db::params(helper::uuid::new_uuid_v4(), t.library_id, t.file_id, t.cache_id, t.artist_id, t.library_album_id,
                   t.title, t.title_normalized, t.track_number, t.disc_number, t.tags, t.duration, t.bitrate,
                   t.sample_rate, t.rating)));
}

std::optional<entity::LibraryTrack> get_library_track_by_file_id(Connection& db, std::string_view file_id) {
    auto row = db.fetch_optional(kTrackByFileId, db::params(file_id));
    if (!row)
        return std::nullopt;
    return entity::decode_library_track_row(*row);
}

entity::LibraryTrackArtist link_track_artist(Connection& db, std::int64_t library_id,
                                             std::string_view library_track_id, std::string_view artist_id) {
    return entity::decode_library_track_artist_row(
        db.fetch_one(kLinkTrackArtist, db::params(library_id, library_track_id, artist_id)));
}

std::optional<entity::LibraryFile> get_library_file(Connection& db, std::string_view path) {
    auto row = db.fetch_optional(kLibraryFileByPath, db::params(path));
    if (!row)
        return std::nullopt;
    return entity::decode_library_file_row(*row);
}

entity::LibraryFile upsert_library_file(Connection& db, const NewLibraryFile& f) {
    return entity::decode_library_file_row(db.fetch_one(
        kUpsertLibraryFile,
        db::params(helper::uuid::new_uuid_v4(), f.library_id, f.library_dir_id, f.cache_id, f.path, f.filename,
                   f.extension, f.size, f.file_hash, f.modified_at, f.status, f.is_available, f.error_message,
                   sqlite_time_text(f.created_at), sqlite_time_text(f.updated_at), time_value(f.last_verified_at))));
}

}  // namespace tavrelo::repository
