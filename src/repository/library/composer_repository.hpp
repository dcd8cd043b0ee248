#pragma once
// The SQL of `composer_images`: portraits of composers that have no artist
// row. Blocking; run on the blocking pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repository/library/search_index_repository.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// Every (name key, portrait path) row; a path "" records a search without result.
std::vector<std::pair<std::string, std::string>> list_composer_images(helper::database::Pool& pool);

// Stores the portrait of `name_key`, replacing an earlier one and its time.
void upsert_composer_image_row(helper::database::Pool& pool, std::string_view name_key, std::string_view image_url);

// One track of a library whose composer tag is not blank.
struct ComposerTrackRow {
    std::string track_id;
    std::optional<std::string> album_id;
    std::optional<double> duration;  // the track row's own
    std::string composer;            // the tag text as stored
};
// Every such track of the library, in the database's order.
std::vector<ComposerTrackRow> composer_tracks(helper::database::Pool& pool, std::int64_t library_id);
// The same tracks in the same order from the search index's composer
// texts (each tag trimmed, as the index keeps it), without reading every
// track's tag document; nullopt while the index has track rows left to
// fold (it is then not the catalogue), checked in the same read. A tag
// document that is not JSON, which the read above fails on, leaves its
// track out.
std::optional<std::vector<ComposerTrackRow>> indexed_composer_tracks(helper::database::Pool& pool,
                                                                     std::int64_t library_id);

// name_normalized → artist id, over the artists linked to the library.
std::vector<std::pair<std::string, std::string>> list_library_artist_keys(helper::database::Pool& pool,
                                                                          std::int64_t library_id);

// (library id, trimmed composer tag) of the tracks of a profile's libraries
// of one source (see search_tracks) whose folded composer tag holds the
// folded query; distinct pairs, in the index's order, unbounded.
std::vector<std::pair<std::int64_t, std::string>> search_composer_tags(helper::database::Pool& pool,
                                                                       const SearchMatch& match,
                                                                       std::int64_t profil_id,
                                                                       std::optional<std::int64_t> source_id);

// The same pairs handed one by one to `on_text` as the statement steps, with
// the id of the text's row (the text lives until `on_text` returns),
// without a copy of each, on `conn`.
void for_each_composer_tag(
    helper::database::Connection& conn, const SearchMatch& match, std::int64_t profil_id,
    std::optional<std::int64_t> source_id,
    const std::function<void(std::int64_t library_id, std::int64_t text_id, std::string_view text)>& on_text);

// The portrait of each name key of `keys` that has one, as the composer
// views show it: the artist's own portrait, else a stored composer portrait
// that is not "". Keys without one are left out; an unreadable table gives
// no portraits. Read on `conn`; never throws.
std::unordered_map<std::string, std::string> composer_portraits_of(helper::database::Connection& conn,
                                                                   const std::vector<std::string_view>& keys);

}  // namespace tavrelo::repository::library
