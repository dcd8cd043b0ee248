#pragma once
// Every record of the entity families, described for `--describe-records`.

#include <string>

namespace tavrelo::entity {

// One header line, then one TSV line per field of every record: record,
// forms, field, JSON key, row column, type, notes (see
// record::describe_record).
std::string describe_records();

}  // namespace tavrelo::entity
