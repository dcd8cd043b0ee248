#pragma once
// Removal of albums that no track uses any more. Runs on the caller's
// connection; opens and commits nothing. Blocking.

#include <cstdint>

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository::library {

// Deletes every album of the library that no track of the same library
// references; albums of other libraries are never touched. Answers the rows
// deleted.
std::int64_t delete_empty_albums(helper::database::Connection& db, std::int64_t library_id);

}  // namespace tavrelo::repository::library
