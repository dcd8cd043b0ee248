#pragma once
// The SQL of the stored picture paths of albums. Blocking: run it on the
// blocking pool. A database failure is the access layer's DatabaseError.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

using helper::database::Pool;

// Sets `cover_url` (and `updated_at`) of the album; an unknown id changes nothing.
void set_album_cover_url(Pool& pool, std::string_view album_id, std::string_view path);

// Sets `image_url` (and `updated_at`) of the artist; "" marks a search that
// found nothing.
void set_artist_image_url(Pool& pool, std::string_view artist_id, std::string_view path);

// The artist's row: none when no row has the id; inside, its image_url (null
// when never looked up).
std::optional<std::optional<std::string>> artist_image_url(Pool& pool, std::string_view artist_id);

// One stored picture path that a move of the picture files rewrites.
struct PicturePathColumn {
    std::string_view table;
    std::string_view column;
    bool stamps_update;  // the row's updated_at is set too
};
// What a move of the album covers rewrites, and of the artists' pictures.
inline constexpr PicturePathColumn kCoverPathColumns[] = {{"library_albums", "cover_url", false},
                                                          {"library_cache", "thumbnail_path", false}};
inline constexpr PicturePathColumn kArtistPicturePathColumns[] = {{"artists", "image_url", true}};
// Puts `new_path` in place of every value of the column equal to `old_path`.
void rewrite_picture_path(helper::database::Connection& db, const PicturePathColumn& column, std::string_view new_path,
                          std::string_view old_path);

// Every stored picture reference (albums' covers, file-cache thumbnails,
// artists' and composers' pictures, the queue's and playlists' covers),
// paths or addresses as stored, none empty.
void for_each_stored_picture(Pool& pool, const std::function<void(const std::string&)>& on_value);

// An album that has no cover yet, as the cover search asks for it.
struct AlbumWithoutCover {
    std::string id;
    std::optional<std::string> artist_id;
    std::string title;
};
// The library's albums without a cover (none or ""), by title.
std::vector<AlbumWithoutCover> albums_without_cover(Pool& pool, std::int64_t library_id);
// The artist's name, or none for an unknown id.
std::optional<std::string> artist_name(Pool& pool, std::string_view artist_id);

// Forgets the searches that found nothing (artists' and composers' ""), so
// that they are made again.
void forget_empty_image_searches(Pool& pool);
// The artists never looked up (id, name), by name.
std::vector<std::pair<std::string, std::string>> artists_without_image(Pool& pool);
// Every artist's name key.
std::vector<std::string> artist_name_keys(Pool& pool);
// Each distinct composer tag of the tracks, trimmed, none empty.
std::vector<std::string> composer_tag_texts(Pool& pool);

}  // namespace tavrelo::repository::library
