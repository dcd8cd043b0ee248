#pragma once
// The statements behind the sidebar's cover mosaics: the playlists of a
// profile and source, and the covers of a playlist's items, of the liked
// tracks and of the play history. A cover is the album's cover when set and
// not empty, else the file-cache thumbnail. Blocking; errors are
// DatabaseError.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::playlist {

struct SidebarPlaylist {
    std::int64_t id = 0;
    std::optional<std::string> rules;  // set for a smart playlist with rules
};

// The profile's playlists of the source (mixes left out), as stored.
std::vector<SidebarPlaylist> list_sidebar_playlists(helper::database::Pool& pool, std::int64_t profil_id,
                                                    std::optional<std::int64_t> source_id);

// The covers of the first 200 covered items of a plain playlist, in
// playlist order, read no further than the row that makes `distinct`
// different covers (a mosaic of that many reads the same from them).
std::vector<std::string> playlist_item_covers(helper::database::Pool& pool, std::int64_t playlist_id,
                                              std::size_t distinct);

// The covers of the profile's 200 newest covered likes / most recent
// covered plays of the source, read as far as above.
std::vector<std::string> liked_covers(helper::database::Pool& pool, std::int64_t profil_id,
                                      std::optional<std::int64_t> source_id, std::size_t distinct);
std::vector<std::string> recent_covers(helper::database::Pool& pool, std::int64_t profil_id,
                                       std::optional<std::int64_t> source_id, std::size_t distinct);

}  // namespace tavrelo::repository::playlist
