/*
 * Reads and writes picture paths through single SQL statements, nearly all run on the pool. An
 * artist's image_url has three states that the functions share: NULL is not looked up, "" is
 * looked up without result, and other text is the picture. Composers have no NULL state here,
 * since a missing composer_images row stands for it. For albums, NULL and "" both count as having
 * no cover.
 */
#include "repository/library/cover_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

void set_album_cover_url(Pool& pool, std::string_view album_id, std::string_view path) {
    pool.execute("UPDATE library_albums SET cover_url = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                 db::params(path, album_id));
}

// Storing "" takes the artist out of artists_without_image, which asks for NULL, until
// forget_empty_image_searches sets the column back.
void set_artist_image_url(Pool& pool, std::string_view artist_id, std::string_view path) {
    pool.execute("UPDATE artists SET image_url = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                 db::params(path, artist_id));
}

std::optional<std::optional<std::string>> artist_image_url(Pool& pool, std::string_view artist_id) {
    auto row = pool.fetch_optional("SELECT image_url FROM artists WHERE id = ?", db::params(artist_id));
    if (!row) return std::nullopt;
    // A NULL column gives a filled outer optional around an empty inner one, so testing the outer
    // alone tells that the artist exists, not that it has a picture.
    return row->get_opt_text("image_url");
}

// Runs on the caller's connection, so it joins a transaction already open there. SQL cannot bind
// table or column names, hence the built text; both paths are bound.
void rewrite_picture_path(db::Connection& db, const PicturePathColumn& column, std::string_view new_path,
                          std::string_view old_path) {
    // The table and column come from the constant lists above, never from input.
    const std::string sql = "UPDATE " + std::string(column.table) + " SET " + std::string(column.column) + " = ?" +
                            (column.stamps_update ? ", updated_at = CURRENT_TIMESTAMP" : "") + " WHERE " +
                            std::string(column.column) + " = ?";
    // The new path binds first, as SET precedes WHERE. For artists the text reads: UPDATE artists
    // SET image_url = ?, updated_at = CURRENT_TIMESTAMP WHERE image_url = ?.
    db.execute(sql, db::params(new_path, old_path));
}

void for_each_stored_picture(Pool& pool, const std::function<void(const std::string&)>& on_value) {
    // The shared alias v lets one loop read six differently named columns.
    static constexpr const char* statements[] = {
        "SELECT cover_url AS v FROM library_albums", "SELECT thumbnail_path AS v FROM library_cache",
        "SELECT image_url AS v FROM artists",        "SELECT image_url AS v FROM composer_images",
        "SELECT cover AS v FROM queue_tracks",        "SELECT cover AS v FROM playlists"};
    // Nothing removes duplicates: a path stored in two rows reaches on_value twice.
    for (const char* sql : statements)
        for (const auto& row : pool.fetch_all(sql))
            if (auto value = row.get_opt_text("v"); value && !value->empty()) on_value(*value);
}

std::vector<AlbumWithoutCover> albums_without_cover(Pool& pool, std::int64_t library_id) {
    std::vector<AlbumWithoutCover> albums;
    for (const auto& row : pool.fetch_all("SELECT id, artist_id, title FROM library_albums WHERE library_id = ? "
                                          "AND (cover_url IS NULL OR cover_url = '') ORDER BY title",
                                          db::params(library_id)))
        albums.push_back({row.get_text("id"), row.get_opt_text("artist_id"), row.get_text("title")});
    return albums;
}

std::optional<std::string> artist_name(Pool& pool, std::string_view artist_id) {
    auto row = pool.fetch_optional("SELECT name FROM artists WHERE id = ?", db::params(artist_id));
    if (!row) return std::nullopt;
    return row->get_text("name");
}

// The artist's row must outlive its search result, so only the column is reset; a composer's row
// holding "" is deleted whole.
void forget_empty_image_searches(Pool& pool) {
    pool.execute("UPDATE artists SET image_url = NULL WHERE image_url = ''");
    pool.execute("DELETE FROM composer_images WHERE image_url = ''");
}

std::vector<std::pair<std::string, std::string>> artists_without_image(Pool& pool) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : pool.fetch_all("SELECT id, name FROM artists WHERE image_url IS NULL ORDER BY name"))
        out.emplace_back(row.get_text("id"), row.get_text("name"));
    return out;
}

std::vector<std::string> artist_name_keys(Pool& pool) {
    std::vector<std::string> out;
    for (const auto& row : pool.fetch_all("SELECT name_normalized FROM artists"))
        out.push_back(row.get_text("name_normalized"));
    return out;
}

std::vector<std::string> composer_tag_texts(Pool& pool) {
    std::vector<std::string> out;
    // Trimming comes before DISTINCT, so "Bach" and " Bach " give one text, while "Bach" and
    // "bach" stay two.
    for (const auto& row : pool.fetch_all("SELECT DISTINCT TRIM(json_extract(tags, '$.composer')) AS c FROM library_tracks\n"
                                          "             WHERE TRIM(COALESCE(json_extract(tags, '$.composer'), '')) <> ''"))
        if (auto text = row.get_opt_text("c")) out.push_back(*text);
    return out;
}

}  // namespace tavrelo::repository::library
