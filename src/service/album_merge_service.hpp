#pragma once
// Album consolidation run at every start: older album rows get their folder,
// albums that share library, title key and folder are merged.

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service {

// Throws DatabaseError on failure; the start-up sequence logs it and goes on.
void merge_duplicate_albums(helper::database::Pool& pool);

}  // namespace tavrelo::service
