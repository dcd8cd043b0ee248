/*
 * Runs the album statements on the connection the caller passes, so they read and write inside
 * whatever transaction it has open; only the read of an album's header takes a pool. The lookups
 * that return an optional give none when no row matches, and the list lookups give an empty list.
 * Values are bound as parameters. Nothing is kept between calls but the two search texts.
 */
#include "repository/library/library_album_repository.hpp"

#include <string>

#include "entity/record/row_stream.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

// The IS NOT NULL is needed: a NULL in the set would make NOT IN give NULL for an unmatched album,
// and nothing would be deleted. A library without tracks gives an empty set, so all its albums go.
std::int64_t delete_empty_albums(helper::database::Connection& db, std::int64_t library_id) {
    return db.execute(
        "DELETE FROM library_albums WHERE library_id = ?1\n"
        "               AND id NOT IN (SELECT library_album_id FROM library_tracks WHERE library_id = ?1 AND "
        "library_album_id IS NOT NULL)",
        helper::database::params(library_id));
}

// The file join is an inner one, since the path gives the order; cache and artist are outer joins,
// so a track without them still yields an entry, with no tag and an empty key. The track id
// settles the order of tracks that share a path.
std::vector<AlbumTrackCredit> list_album_track_credits(db::Connection& conn, std::string_view album_id) {
    const auto rows = conn.fetch_all(
        "SELECT lt.artist_id AS artist_id, COALESCE(a.name_normalized, '') AS artist_key, "
        "lc.album_artist AS album_artist\n"
        "FROM library_tracks lt\n"
        "JOIN library_files lf ON lf.id = lt.file_id\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "LEFT JOIN artists a ON a.id = lt.artist_id\n"
        "WHERE lt.library_album_id = ?\n"
        "ORDER BY lf.path, lt.id",
        db::params(album_id));
    std::vector<AlbumTrackCredit> credits;
    credits.reserve(rows.size());
    for (const auto& row : rows)
        credits.push_back({row.get_opt_text("artist_id"), row.get_text("artist_key"), row.get_opt_text("album_artist")});
    return credits;
}

std::optional<AlbumOwner> find_album_owner(db::Connection& conn, std::string_view album_id) {
    const auto row = conn.fetch_optional(
        "SELECT artist_id, album_type, title, title_normalized, library_id FROM library_albums WHERE id = ?",
        db::params(album_id));
    if (!row) return std::nullopt;
    return AlbumOwner{row->get_opt_text("artist_id"), row->get_text("album_type"), row->get_text("title"),
                      row->get_text("title_normalized"), row->get_int("library_id")};
}

// `except_id` keeps the album asked about from matching itself. Albums without an owner cannot
// match, since NULL equals nothing.
std::optional<std::string> find_other_album_of(db::Connection& conn, std::int64_t library_id,
                                               std::string_view artist_id, std::string_view title_normalized,
                                               std::string_view except_id) {
    const auto row = conn.fetch_optional(
        "SELECT id FROM library_albums WHERE library_id = ? AND artist_id = ? AND title_normalized = ? AND id <> ? "
        "LIMIT 1",
        db::params(library_id, artist_id, title_normalized, except_id));
    if (!row) return std::nullopt;
    return row->get_text("id");
}

std::optional<std::string> find_artist_id_by_key(db::Connection& conn, std::string_view key) {
    const auto row = conn.fetch_optional("SELECT id FROM artists WHERE name_normalized = ?", db::params(key));
    if (!row) return std::nullopt;
    return row->get_text("id");
}

// COUNT(DISTINCT) passes over NULL: a compilation with tracks by A, A and no main artist counts 1
// and is listed, one with A and B counts 2 and is not, and one whose tracks all lack a main artist
// counts 0 and is not. The inner join drops compilations without tracks.
std::vector<std::string> list_single_artist_compilations(db::Connection& conn, std::int64_t library_id) {
    std::vector<std::string> ids;
    for (const auto& row : conn.fetch_all(
             "SELECT la.id AS id FROM library_albums la JOIN library_tracks lt ON lt.library_album_id = la.id\n"
             "WHERE la.library_id = ?1 AND la.album_type = 'compilation'\n"
             "GROUP BY la.id HAVING COUNT(DISTINCT lt.artist_id) = 1",
             db::params(library_id)))
        ids.push_back(row.get_text("id"));
    return ids;
}

// The owner is not compared; should several albums match, which one is answered is left to SQLite,
// as there is no ORDER BY.
std::optional<std::string> find_album_in_folder(db::Connection& conn, std::int64_t library_id,
                                                std::string_view title_normalized, std::string_view folder) {
    const auto row = conn.fetch_optional(
        "SELECT id FROM library_albums WHERE library_id = ? AND title_normalized = ? AND album_dir = ? LIMIT 1",
        db::params(library_id, title_normalized, folder));
    if (!row) return std::nullopt;
    return row->get_text("id");
}

// One id per track, not per album: a file holding three tracks of one album gives its id three
// times.
std::vector<std::string> list_file_album_ids(db::Connection& conn, std::string_view file_id) {
    std::vector<std::string> ids;
    for (const auto& row :
         conn.fetch_all("SELECT library_album_id FROM library_tracks WHERE file_id = ? AND library_album_id IS NOT NULL",
                        db::params(file_id)))
        ids.push_back(row.get_text("library_album_id"));
    return ids;
}

std::vector<std::string> list_album_artist_links(db::Connection& conn, std::string_view album_id) {
    std::vector<std::string> ids;
    for (const auto& row : conn.fetch_all("SELECT artist_id FROM library_album_artists WHERE library_album_id = ?",
                                          db::params(album_id)))
        ids.push_back(row.get_text("artist_id"));
    return ids;
}

void unlink_album_artist(db::Connection& conn, std::string_view album_id, std::string_view artist_id) {
    conn.execute("DELETE FROM library_album_artists WHERE library_album_id = ? AND artist_id = ?",
                 db::params(album_id, artist_id));
}

std::string find_album_json(db::Pool& pool, std::string_view album_id) {
    // GROUP BY makes an unknown id give no row; without it the aggregates would still give one, of
    // NULLs and zeros. COUNT(lt.id) skips the NULL left by the outer join, so an album without
    // tracks counts 0 where COUNT(*) would say 1. MAX picks one cover path among those of the
    // tracks, passing over NULL.
    constexpr std::string_view sql =
        "SELECT la.id AS id, la.library_id AS library_id, la.title AS title, la.title_normalized AS title_normalized,\n"
        "  la.album_type AS album_type, la.musicbrainz_id AS musicbrainz_id, la.artist_id AS artist_id,\n"
        "  a.name AS artist, la.year AS year, la.genre AS genre, la.notes AS notes, la.cover_url AS cover_url,\n"
        "  MAX(lc.thumbnail_path) AS thumbnail_path, COUNT(lt.id) AS total_tracks,\n"
        "  COALESCE(SUM(lt.duration), 0.0) AS total_duration, la.created_at AS created_at,\n"
        "  la.updated_at AS updated_at\n"
        "FROM library_albums la\n"
        "LEFT JOIN artists a ON a.id = la.artist_id\n"
        "LEFT JOIN library_tracks lt ON lt.library_album_id = la.id\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "WHERE la.id = ?\n"
        "GROUP BY la.id";
    return entity::record::select_one_json<entity::LibraryAlbumDetail>(pool, sql, db::params(album_id));
}

void search_albums(db::Connection& conn, const SearchMatch& match, std::int64_t limit,
                   std::optional<std::int64_t> source_id, std::int64_t profil_id, entity::record::JsonWriter& into) {
    // CROSS JOIN makes SQLite read the search table first and look up the albums from it. The
    // parameter numbers follow the order of the values bound below: limit ?2, source ?3, profile
    // ?4; a change to one needs the same change to the other.
    const auto sql_for = [](bool phrase) {
        return "SELECT la.id AS id, 'album' AS result_type, la.title AS title, a.name AS subtitle,\n"
               "  la.cover_url AS thumbnail_path, NULL AS path, la.library_id AS library_id\n"
               "FROM search_album_text s\n"
               "CROSS JOIN library_albums la ON la.id = s.ref\n"
               "LEFT JOIN artists a ON la.artist_id = a.id\n"
               "WHERE " +
               search_match_condition({phrase, {}}, "search_album_text", "s", "title") + "\n  AND " +
               profile_source_condition("la.library_id", 4, 3) + "\nORDER BY s.rowid\nLIMIT ?2";
    };
    // Both texts are built once, at the first call; the phrase flag, false or true, serves as
    // index 0 or 1.
    static const std::string sql[2] = {sql_for(false), sql_for(true)};
    write_search_hits(conn, sql[match.phrase], db::params(match.value, limit, source_id, profil_id), into);
}

}  // namespace tavrelo::repository::library
