#pragma once
// The one read of the library audit: every available file of a library
// with its cached tags. Blocking; errors are DatabaseError.

#include <cstdint>
#include <vector>

#include "entity/audit_row.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// In the database's own order; NULL texts become empty, numbers outside
// 0..4294967295 (or stored as anything but integers) are absent.
std::vector<entity::AuditRow> list_audit_rows(helper::database::Pool& pool, std::int64_t library_id);

}  // namespace tavrelo::repository::library
