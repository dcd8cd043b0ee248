#pragma once
// The SQL of the stored picture paths of albums. Blocking: run it on the
// blocking pool. A database failure is the access layer's DatabaseError.

#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::database {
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

}  // namespace tavrelo::repository::library
