#pragma once
// The search index (tables search_*): folded names of tracks, albums,
// artists and composer tags in trigram full-text tables. Triggers queue the
// rows that changed in search_stale; refresh_search_index folds them in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/database/sqlite.hpp"

namespace tavrelo::entity::record {
class JsonWriter;
}

namespace tavrelo::repository::library {

// Folds every queued row into the index (or out of it, when the row is
// gone), in transactions of at most `batch` rows, each ended sooner when
// another connection of the process waits for the lock or after 250 ms,
// with the waiting write let in between; answers the rows done. Rows are
// folded by statements over ranges of the queue (the folding is an SQL
// function of every connection, tavrelo_search_fold), a chunk of some
// milliseconds at a time.
// Throws helper::database::DatabaseError (a busy database included).
std::int64_t refresh_search_index(helper::database::Pool& pool, std::size_t batch = 50000);

namespace testing {
// Called on the refreshing thread after each chunk of rows is folded (the
// first of a transaction holds at most 64; empty: none).
void set_refresh_row_hook(std::function<void()> hook);
// The statements that fold one chunk of the queue, ?1 the last sequence
// number of the chunk (for a test of their plans).
const std::vector<std::string>& refresh_chunk_statements();
}  // namespace testing

// Whether rows wait in the queue.
bool search_index_stale(helper::database::Pool& pool);
// How many rows wait in the queue, counted no further than `up_to`.
std::int64_t count_stale_search_rows(helper::database::Pool& pool, std::int64_t up_to);

// How a statement of the search finds the folded text `folded`
// (fold_for_search of the query) in columns of a search_* table: a phrase
// of the full-text index from three characters on, a LIKE over the
// columns below that (the trigrams cannot answer it). The folded text holds
// only letters, digits and single spaces, so neither form can carry an
// operator of the user's.
struct SearchMatch {
    bool phrase = false;
    std::string value;  // bound as ?1
};
SearchMatch search_match(std::string_view folded);

// How much of a folded query is read: the index's phrase of a long text
// costs far more than its length (a pasted page of repeated words took
// seconds), so a search reads its first characters only, more than any
// title typed in full.
inline constexpr std::size_t kSearchedCharacters = 200;
// `text` folded as the index is (fold_for_search), cut to its first
// kSearchedCharacters characters and the spaces that then end it. The
// folded text is ASCII, one byte a character.
std::string folded_query(std::string_view text);

// Writes each row of `sql` (the columns of an entity::SearchResult, read by
// name) as an element of the array open in `into`, straight from the
// statement. Throws DatabaseError.
void write_search_hits(helper::database::Connection& conn, std::string_view sql,
                       const std::vector<helper::database::Value>& params, entity::record::JsonWriter& into);

// The WHERE condition on ?1 for `match` over `table` (its alias `alias`)
// and its indexed `columns` (comma separated).
std::string search_match_condition(const SearchMatch& match, std::string_view table, std::string_view alias,
                                   std::string_view columns);

}  // namespace tavrelo::repository::library
