#pragma once
// The audit of a library's tags: what is missing (titles, artists, years,
// numbers, covers), what cannot be written, what disagrees inside an album
// (years, undeclared compilations, doubled or missing track numbers) and
// which files are probably the same recording. Pure work over rows already
// read; run it on the blocking pool for a large library.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/audit_row.hpp"
#include "entity/report_payload.hpp"

namespace tavrelo::core::tag_audit {

// One available file with its cached tags, as the catalogue gives it.
using entity::AuditRow;

struct AuditReport {
    std::uint64_t scanned = 0;
    std::vector<entity::AuditIssue> groups;
};

// The groups in report order, the empty ones left out.
AuditReport audit_rows(const std::vector<AuditRow>& rows);

}  // namespace tavrelo::core::tag_audit
