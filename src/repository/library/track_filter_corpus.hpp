#pragma once
// The track table's filter over the search index's own folded texts, held
// in memory: each track's title and artist as its document holds them,
// and the folded titles of the albums and names of the artists. A
// keystroke tests them all in a few milliseconds, where the index's
// phrase look-up and the statements that turn its hits into tracks took
// about a hundred for a word found in a sixth of the titles (and texts
// below the index's trigrams went over every row).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

// The rowids, ascending, of the tracks of library `library_id` whose
// folded texts hold `folded` (a text folded as the index is,
// `folded_query`): the track's own document (title or artist), its
// album's title, its artist's name. None while the index is behind the
// catalogue (rows wait to be folded) or `folded` is empty: the caller
// then reads the tables. The texts are read again once the catalogue's
// shape has moved on; the last library read is held.
std::optional<std::vector<std::int64_t>> folded_filter_hits(helper::database::Pool& pool, std::int64_t library_id,
                                                            std::string_view folded);

namespace testing {
// Drops the held texts.
void forget_filter_corpus();
// How many times the texts were read from the database.
std::int64_t filter_corpus_readings();
}  // namespace testing

}  // namespace tavrelo::repository::library
