/*
 * Runs one statement per call against the `lyrics` table, keyed by `track_id`, and keeps nothing
 * between calls. Both writes insert first and fall back to an update when the track has a row
 * already, so a track keeps a single row. They take the time from this process's clock, in one
 * unit. The read and the upsert list the same columns, so one record mapping serves both.
 */
#include "repository/lyrics_repository.hpp"

#include <chrono>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

namespace {

constexpr std::string_view kFindLyrics =
    "SELECT track_id, plain, synced, source, fetched_at, lrclib_id FROM lyrics WHERE track_id = ?";

// `excluded` is the row the insert tried to write, so a null `synced` clears an older one.
// RETURNING answers on insert and on update alike, which is why fetch_one can count on a row.
constexpr std::string_view kUpsertLyrics =
    "INSERT INTO lyrics (track_id, plain, synced, source, fetched_at, lrclib_id) VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(track_id) DO UPDATE SET plain = excluded.plain, synced = excluded.synced, "
    "source = excluded.source, fetched_at = excluded.fetched_at, lrclib_id = excluded.lrclib_id "
    "RETURNING track_id, plain, synced, source, fetched_at, lrclib_id";

// The texts and `lrclib_id` are left out of the SET list and so outlive the mark on an existing
// row.
constexpr std::string_view kMarkLyricsMissing =
    "INSERT INTO lyrics (track_id, plain, synced, source, fetched_at, lrclib_id) VALUES (?, NULL, NULL, ?, ?, NULL) "
    "ON CONFLICT(track_id) DO UPDATE SET source = excluded.source, fetched_at = excluded.fetched_at";

constexpr std::string_view kDeleteLyrics = "DELETE FROM lyrics WHERE track_id = ?";

// Whole seconds since the clock's epoch, cut rather than rounded: 1.9 s gives 1.
std::int64_t lyrics_time_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::optional<entity::Lyrics> find_lyrics(db::Pool& pool, std::string_view track_id) {
    auto row = pool.fetch_optional(kFindLyrics, db::params(track_id));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::Lyrics>(*row);
}

entity::Lyrics upsert_lyrics(db::Pool& pool, const LyricsToStore& lyrics) {
    auto row = pool.fetch_one(kUpsertLyrics,
                              db::params(lyrics.track_id, lyrics.plain, lyrics.synced,
                                         std::string(entity::record::enum_text(lyrics.source)), lyrics_time_now(),
                                         lyrics.lrclib_id));
    return entity::record::from_row<entity::Lyrics>(row);
}

void mark_lyrics_missing(db::Pool& pool, std::string_view track_id) {
    pool.execute(kMarkLyricsMissing,
                 db::params(track_id, std::string(entity::record::enum_text(entity::LyricsSource::None)),
                            lyrics_time_now()));
}

void delete_lyrics(db::Pool& pool, std::string_view track_id) { pool.execute(kDeleteLyrics, db::params(track_id)); }

}  // namespace tavrelo::repository
