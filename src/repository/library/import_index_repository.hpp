#pragma once
// The catalogue indexes a first import sets aside while it writes.
//
// Each track, file and credit of an import changes every index of its
// table, and the ids that key most of them are random, so that each file
// dirtied a page of each: the commits of a first import wrote about twice
// the log pages they write without them. Into a catalogue that holds no
// file yet, the import drops the randomly keyed ones that no statement of
// the import reads and no foreign key check needs, and builds them again,
// each in one sort, when its batches are written. Their statements wait in
// `set_aside_indexes` meanwhile, so that a run that never ended leaves them
// to be built at the next start. Blocking: run on the blocking pool.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

// Drops the set-aside indexes that exist, in one immediate transaction
// with the record of their statements, when the catalogue holds no track
// and no file and no other run holds indexes aside. Returns how many were
// dropped (0: nothing was done).
std::size_t set_aside_import_indexes(helper::database::Connection& conn);

// Builds every index recorded in `set_aside_indexes` that does not exist
// and clears its record, one immediate transaction an index, letting a
// waiting write in between. Returns how many were built.
std::size_t restore_set_aside_indexes(helper::database::Connection& conn);

// Whether a cache row's path lies under `folder` (rows that a removed
// library left behind). Throws DatabaseError.
bool cache_rows_under(helper::database::Connection& conn, std::string_view folder);

namespace testing {
// Called inside each build's transaction with the index's name, before the
// build (nullptr: none).
void set_index_build_hook(std::function<void(const std::string&)> hook);
}  // namespace testing

}  // namespace tavrelo::repository::library
