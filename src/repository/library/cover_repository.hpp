#pragma once
// The SQL of the stored picture paths of albums. Blocking: run it on the
// blocking pool. A database failure is the access layer's DatabaseError.

#include <string_view>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

using helper::database::Pool;

// Sets `cover_url` (and `updated_at`) of the album; an unknown id changes nothing.
void set_album_cover_url(Pool& pool, std::string_view album_id, std::string_view path);

}  // namespace tavrelo::repository::library
