#pragma once
// Removal of file rows that left a library. Runs on the caller's connection,
// usually inside its transaction; opens and commits nothing. Blocking.

#include <cstdint>
#include <string_view>

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository::library {

// Deletes the file row `id`; its track and the track's artist links go with
// it through the schema's cascades, and the delete triggers lower the
// totals. Answers the rows deleted (0 for an unknown id).
std::int64_t delete_library_file(helper::database::Connection& db, std::string_view id);

}  // namespace tavrelo::repository::library
