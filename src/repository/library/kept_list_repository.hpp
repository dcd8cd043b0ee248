#pragma once
// The whole lists of a library's pages kept as their JSON answers until the
// catalogue changes (table kept_library_lists, keyed by catalogue_generation).
// Blocking: run on the blocking pool.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// The answer `name` of library `library_id`: the kept text when the
// catalogue has not changed since it was made, else the text of `make`,
// kept for next time (a database too busy to keep it only makes it again
// next time). `make`'s exception goes to the caller and keeps nothing.
std::string kept_library_list(helper::database::Pool& pool, std::string_view name, std::int64_t library_id,
                              const std::function<std::string()>& make);

}  // namespace tavrelo::repository::library
