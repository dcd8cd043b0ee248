#include "repository/library/cover_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

void set_album_cover_url(Pool& pool, std::string_view album_id, std::string_view path) {
    pool.execute("UPDATE library_albums SET cover_url = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                 db::params(path, album_id));
}

void set_artist_image_url(Pool& pool, std::string_view artist_id, std::string_view path) {
    pool.execute("UPDATE artists SET image_url = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                 db::params(path, artist_id));
}

std::optional<std::optional<std::string>> artist_image_url(Pool& pool, std::string_view artist_id) {
    auto row = pool.fetch_optional("SELECT image_url FROM artists WHERE id = ?", db::params(artist_id));
    if (!row) return std::nullopt;
    return row->get_opt_text("image_url");
}

}  // namespace tavrelo::repository::library
