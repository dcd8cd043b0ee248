#pragma once
// The SQL of the albums of a library: the album grid, one album's header,
// the album part of the global search, and the removal of albums that no
// track uses any more. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/browse.hpp"
#include "entity/library.hpp"
#include "repository/library/search_index_repository.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// Deletes every album of the library that no track of the same library
// references; albums of other libraries are never touched. Answers the rows
// deleted.
std::int64_t delete_empty_albums(helper::database::Connection& db, std::int64_t library_id);

// What each track of an album credits, in the order of the tracks' paths:
// the main artist with its catalogue key and the album-artist tag as read.
struct AlbumTrackCredit {
    std::optional<std::string> artist_id;
    std::string artist_key;  // empty when the track has no main artist
    std::optional<std::string> album_artist_tag;
};
std::vector<AlbumTrackCredit> list_album_track_credits(helper::database::Connection& db, std::string_view album_id);

// An album's owner, type and title; none for an unknown id.
struct AlbumOwner {
    std::optional<std::string> artist_id;
    std::string album_type;
    std::string title;
    std::string title_normalized;
    std::int64_t library_id = 0;
};
std::optional<AlbumOwner> find_album_owner(helper::database::Connection& db, std::string_view album_id);

// Another album of the library with this owner and title key, the one the
// unique index on (library, artist, title key) holds; none when there is
// no such album.
std::optional<std::string> find_other_album_of(helper::database::Connection& db, std::int64_t library_id,
                                               std::string_view artist_id, std::string_view title_normalized,
                                               std::string_view except_id);

// The artist stored under a catalogue key; none when no artist has it.
std::optional<std::string> find_artist_id_by_key(helper::database::Connection& db, std::string_view key);

// The library's compilations whose tracks all have one main artist: a
// fresh import would not make them compilations unless album-artist tags
// say so (the candidates a rescan derives again).
std::vector<std::string> list_single_artist_compilations(helper::database::Connection& db, std::int64_t library_id);

// The album of the library with this title key in this folder, if any.
std::optional<std::string> find_album_in_folder(helper::database::Connection& db, std::int64_t library_id,
                                                std::string_view title_normalized, std::string_view folder);

// The albums of the tracks of one file (before the file row goes).
std::vector<std::string> list_file_album_ids(helper::database::Connection& db, std::string_view file_id);

// The artists an album is linked to as its album artists.
std::vector<std::string> list_album_artist_links(helper::database::Connection& db, std::string_view album_id);
void unlink_album_artist(helper::database::Connection& db, std::string_view album_id, std::string_view artist_id);

// One album's header (an entity::LibraryAlbumDetail) as JSON text. Throws
// DatabaseError(kRowNotFound) for an unknown id.
std::string find_album_json(helper::database::Pool& pool, std::string_view album_id);

// Search hits among the album titles of a profile's libraries of one
// source (see search_tracks), written as search_tracks writes them.
void search_albums(helper::database::Connection& conn, const SearchMatch& match, std::int64_t limit,
                   std::optional<std::int64_t> source_id, std::int64_t profil_id, entity::record::JsonWriter& into);

}  // namespace tavrelo::repository::library
