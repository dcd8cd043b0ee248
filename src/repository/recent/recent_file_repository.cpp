/*
 * Keeps each profile's play history in recent_files, keyed by profile and path. A play is upserted
 * first, and later position saves update that row. Listing puts its SQL together from a head, a
 * source filter and a tail, then decodes the joined rows into RecentFile records. Removing and
 * clearing delete history rows and leave the library cache and likes alone.
 */
#include "repository/recent/recent_file_repository.hpp"

#include <string>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::recent {

namespace db = helper::database;

namespace {

// The subquery gives NULL for a path not in the cache, and a later play picks up the id once it is
// there. excluded holds the values of the attempted insert, so the position returns to 0, while
// the count must come from the stored row: 3 becomes 4.
constexpr std::string_view kRecordPlay = R"(
            INSERT INTO recent_files (
                profil_id, library_cache_id, path, last_played_at, last_position, play_count, source_id)
            VALUES (?1, (SELECT id FROM library_cache WHERE path = ?2), ?2, CURRENT_TIMESTAMP, 0, 1, ?3)
            ON CONFLICT(profil_id, path) DO UPDATE SET
                library_cache_id = excluded.library_cache_id,
                last_played_at = CURRENT_TIMESTAMP,
                last_position = excluded.last_position,
                play_count = recent_files.play_count + 1
            )";

constexpr std::string_view kSavePosition =
    "UPDATE recent_files SET last_position = ? WHERE profil_id = ? AND path = ?";

// Ends inside the inner SELECT, so a filter and kListTail must follow. EXISTS yields 0 or 1
// without multiplying rows.
constexpr std::string_view kListHead = R"(
            SELECT rf.id, rf.library_cache_id, rf.path, rf.last_played_at, rf.last_position, rf.play_count,
                   lc.id AS cache_id, lc.path AS cache_path,
                   lc.title, lc.artist, lc.album, lc.album_artist, lc.year, lc.genre,
                   lc.track_number, lc.disc_number, lc.duration, lc.bitrate, lc.bits_per_sample,
                   lc.sample_rate, lc.channels, lc.audio_format, lc.mime_type, lc.file_size,
                   lc.extra_tags, lc.thumbnail_path, lc.last_scanned_at,
                   EXISTS (SELECT 1 FROM track_liked tl
                           WHERE tl.path = rf.path AND tl.profil_id = rf.profil_id) AS liked
            FROM (SELECT * FROM recent_files rf
                  WHERE rf.profil_id = ?
            )";

constexpr std::string_view kOfSource = " AND rf.source_id = ?";
// Source 0 has no media_servers row to look up and is added by hand. Entries of a disabled server
// are hidden, not deleted, and show again once it is enabled.
constexpr std::string_view kOfEnabledSources =
    " AND rf.source_id IN (SELECT 0 UNION ALL SELECT id FROM media_servers WHERE enabled = 1)";
// The 50 rows are chosen first, so that only they are joined with the
// cache and the likes.
constexpr std::string_view kListTail = R"(
                  ORDER BY rf.last_played_at DESC LIMIT 50) rf
            LEFT JOIN library_cache lc ON lc.path = rf.path
            ORDER BY rf.last_played_at DESC
            )";

// Also drops the play count: the next play of the path starts again at 1.
constexpr std::string_view kRemove = "DELETE FROM recent_files WHERE profil_id = ? AND path = ?";
constexpr std::string_view kClearAll = "DELETE FROM recent_files WHERE profil_id = ?";
constexpr std::string_view kClearSource = "DELETE FROM recent_files WHERE profil_id = ? AND source_id = ?";

// The one-source text has two placeholders and the other has one; the caller must bind to match.
// The tail sorts again outside because a join need not keep the subquery's order.
std::string list_statement(bool of_source) {
    std::string sql(kListHead);
    sql += of_source ? kOfSource : kOfEnabledSources;
    sql += kListTail;
    return sql;
}

}  // namespace

void record_play(Pool& pool, std::int64_t profil_id, std::string_view path, std::int64_t source_id) {
    pool.execute(kRecordPlay, db::params(profil_id, path, source_id));
}

void save_position(Pool& pool, std::int64_t profil_id, std::string_view path, double position) {
    pool.execute(kSavePosition, db::params(position, profil_id, path));
}

std::vector<entity::RecentFile> list_recent_files(Pool& pool, std::int64_t profil_id,
                                                  std::optional<std::int64_t> source_id) {
    // Each text is built once, on the first call, and initialisation of local statics is
    // thread-safe.
    static const std::string kAll = list_statement(false);
    static const std::string kOne = list_statement(true);
    auto rows = source_id ? pool.fetch_all(kOne, db::params(profil_id, *source_id))
                          : pool.fetch_all(kAll, db::params(profil_id));
    return entity::record::from_rows<entity::RecentFile>(rows);
}

void remove_recent_file(Pool& pool, std::int64_t profil_id, std::string_view path) {
    pool.execute(kRemove, db::params(profil_id, path));
}

void clear_recent_files(Pool& pool, std::int64_t profil_id, std::optional<std::int64_t> source_id) {
    // Without a source this also deletes the entries of disabled servers, which the listing does
    // not show.
    if (source_id)
        pool.execute(kClearSource, db::params(profil_id, *source_id));
    else
        pool.execute(kClearAll, db::params(profil_id));
}

}  // namespace tavrelo::repository::recent
