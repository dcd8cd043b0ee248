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
// catalogue (rows wait to be folded), `folded` is empty, or the texts held
// are not the catalogue's as it stands: the caller then reads the index or
// the tables, and the texts are read again on the blocking pool (on the
// call without a runtime) once the shape has moved on. The last library
// read is held.
std::optional<std::vector<std::int64_t>> folded_filter_hits(helper::database::Pool& pool, std::int64_t library_id,
                                                            std::string_view folded);

namespace testing {
// Drops the held texts.
void forget_filter_corpus();
// How many times the texts were read from the database.
std::int64_t filter_corpus_readings();
// Reads the texts on the call itself rather than on the blocking pool.
void read_filter_corpus_on_call(bool on_call);
// Waits for a reading of the texts under way.
void wait_for_filter_corpus();
}  // namespace testing

}  // namespace tavrelo::repository::library
