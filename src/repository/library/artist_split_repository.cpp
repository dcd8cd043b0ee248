/*
 * Stores the decisions on how artist names split, logs the runs that made them, and reads the
 * tracks and portraits they concern. Rules are written and looked up under a key derived from the
 * name, so spellings with the same key share one row. A run is opened first, its id is passed
 * along with each rule it writes, and closing it records the figures; the run and its rules can
 * then be read back by that id. Apart from the unlinking of a track, each function takes the pool
 * and runs a single statement.
 */
#include "repository/library/artist_split_repository.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::repository::library {

std::vector<entity::ArtistSplitRule> list_split_rules(helper::database::Pool& pool) {
    // The key column is not selected: a caller that needs it has to derive it again from `name`.
    return entity::record::from_rows<entity::ArtistSplitRule>(
        pool.fetch_all("SELECT name, decision, parts, source, run_id, updated_at FROM artist_split_rules"));
}

namespace db = helper::database;

// At most one row can match, since the upsert's ON CONFLICT(name_key) requires that column to be
// unique.
std::optional<entity::ArtistSplitRule> find_split_rule(db::Pool& pool, std::string_view name) {
    auto row = pool.fetch_optional(
        "SELECT name, decision, parts, source, run_id, updated_at FROM artist_split_rules WHERE name_key = ?",
        db::params(helper::string::rule_name_key(name)));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::ArtistSplitRule>(*row);
}

std::optional<std::string> encode_split_parts(const std::vector<std::string>& parts) {
    // An empty list becomes SQL NULL, not the text "[]", so a reader has to test for null before
    // parsing.
    if (parts.empty()) return std::nullopt;
    boost::json::array array;
    array.reserve(parts.size());
    // The order of the parts is kept, and the serializer escapes quotes inside a name: A and B
    // become ["A","B"].
    for (const auto& part : parts) array.emplace_back(part);
    return boost::json::serialize(array);
}

void upsert_split_rule(db::Pool& pool, std::string_view name, std::string_view decision,
                       const std::vector<std::string>& parts, std::string_view source,
                       std::optional<std::int64_t> run_id) {
    // `excluded` holds the values just offered, so an absent run or empty parts overwrite the old
    // ones with NULL instead of keeping them. On a first insert `updated_at` is not given and
    // takes the column's default.
    pool.execute(
        "INSERT INTO artist_split_rules (name_key, name, decision, parts, source, run_id) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(name_key) DO UPDATE SET name = excluded.name, decision = excluded.decision, "
        "parts = excluded.parts, source = excluded.source, run_id = excluded.run_id, "
        "updated_at = CURRENT_TIMESTAMP",
        db::params(helper::string::rule_name_key(name), helper::string::trim_white_space(name), decision,
                   encode_split_parts(parts), source, run_id));
}

std::vector<std::string> list_artist_name_keys(db::Pool& pool) {
    std::vector<std::string> keys;
    for (const auto& row : pool.fetch_all("SELECT name_normalized FROM artists"))
        keys.push_back(row.get_text("name_normalized"));
    return keys;
}

// This is a substring test, so the rows are candidates only: the key "ann" also finds "Joanna". A
// track without a cache row, or whose cached artist is NULL, is left out.
std::vector<entity::TrackArtistText> list_tracks_matching_artist(db::Pool& pool, std::string_view name) {
    return entity::record::from_rows<entity::TrackArtistText>(pool.fetch_all(
        "SELECT lt.id AS id, lt.library_id AS library_id, lt.artist_id AS artist_id, "
        "lc.artist AS artist, lt.tags AS tags, lc.path AS path "
        "FROM library_tracks lt "
        "JOIN library_cache lc ON lc.id = lt.cache_id "
        "WHERE lc.path NOT LIKE '%://%' AND INSTR(LOWER(lc.artist), ?) > 0",
        db::params(helper::string::rule_name_key(name))));
}

// Takes the caller's connection so that the removal can share a transaction with the links written
// afterwards. The track's own `artist_id` is not touched.
void unlink_track_artists(db::Connection& conn, std::string_view track_id) {
    conn.execute("DELETE FROM library_track_artists WHERE library_track_id = ?", db::params(track_id));
}

// TRIM serves only to drop blank texts; the values come back as stored, outer spaces included.
std::vector<std::string> list_local_artist_values(db::Pool& pool) {
    std::vector<std::string> values;
    for (const auto& row : pool.fetch_all("SELECT DISTINCT lc.artist AS artist FROM library_tracks lt "
                                          "JOIN library_cache lc ON lc.id = lt.cache_id "
                                          "WHERE lc.artist IS NOT NULL AND TRIM(lc.artist) <> '' "
                                          "AND lc.path NOT LIKE '%://%'"))
        values.push_back(row.get_text("artist"));
    return values;
}

std::int64_t insert_check_run(db::Pool& pool) {
    // RETURNING hands back the id within the insert itself; a separate query for the last id could
    // run on another connection of the pool.
    return pool.fetch_one("INSERT INTO artist_check_runs DEFAULT VALUES RETURNING id").get_int("id");
}

// Serves both outcomes: without an `error` the column is set to NULL, and `finished_at` is stamped
// either way. An unknown run id updates nothing.
void finish_check_run(db::Pool& pool, std::int64_t run_id, std::int64_t checked,
                      const std::optional<std::string>& error) {
    pool.execute("UPDATE artist_check_runs SET finished_at = CURRENT_TIMESTAMP, checked = ?, error = ? WHERE id = ?",
                 db::params(checked, error, run_id));
}

// With an id bound, say 7, only row 7 passes the condition. With none bound, `?1 IS NULL` lets
// every row through and the descending order picks the highest id, even if that run has not
// finished.
std::optional<CheckRunRow> find_check_run(db::Pool& pool, std::optional<std::int64_t> run_id) {
    auto row = pool.fetch_optional(
        "SELECT id, started_at, finished_at, checked, error FROM artist_check_runs WHERE (?1 IS NULL OR id = ?1) "
        "ORDER BY id DESC LIMIT 1",
        db::params(run_id));
    if (!row) return std::nullopt;
    // A NULL count reads as 0, while null times and a null error stay absent.
    return CheckRunRow{row->get_int("id"), row->get_opt_text("started_at"), row->get_opt_text("finished_at"),
                       row->get_opt_int("checked").value_or(0), row->get_opt_text("error")};
}

// A rule holds one run id, replaced at each upsert: decided in run 4 and again in run 5, it is
// listed under run 5 only.
std::vector<entity::ArtistSplitRule> list_run_rules(db::Pool& pool, std::int64_t run_id) {
    return entity::record::from_rows<entity::ArtistSplitRule>(
        pool.fetch_all("SELECT name, decision, parts, source, run_id, updated_at FROM artist_split_rules "
                       "WHERE run_id = ? ORDER BY name COLLATE NOCASE",
                       db::params(run_id)));
}

// The comparison is with the exact text 'unknown', and the upsert stores decisions as given, so
// writers must use that spelling for a rule to appear here.
std::vector<entity::ArtistSplitRule> list_unknown_rules(db::Pool& pool) {
    return entity::record::from_rows<entity::ArtistSplitRule>(
        pool.fetch_all("SELECT name, decision, parts, source, run_id, updated_at FROM artist_split_rules "
                       "WHERE decision = 'unknown' ORDER BY name COLLATE NOCASE"));
}

// The WHERE clause drops null and empty portraits. The names are the same catalogue keys that
// list_artist_name_keys returns, not rule keys.
std::vector<std::pair<std::string, std::string>> list_artist_image_rows(helper::database::Pool& pool) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : pool.fetch_all("SELECT name_normalized, image_url FROM artists WHERE image_url IS NOT NULL "
                                          "AND image_url <> ''"))
        out.emplace_back(row.get_text("name_normalized"), row.get_text("image_url"));
    return out;
}

}  // namespace tavrelo::repository::library
