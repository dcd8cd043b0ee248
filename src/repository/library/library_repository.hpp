#pragma once
// One library with its live artist count. Blocking: run on the blocking
// pool.

#include <cstdint>

#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// Throws DatabaseError(kRowNotFound) for an unknown id.
entity::Library fetch_libraries(helper::database::Pool& pool, std::int64_t library_id);

}  // namespace tavrelo::repository::library
