#pragma once
// The records of the row and payload families (catalogue rows, podcasts,
// radio stations, media servers, browse, status and report payloads, split
// decisions) for `--describe-records`, in the same TSV lines as the other
// families.

#include <string>

namespace tavrelo::entity {

// Appends one line per field of every record of these families.
void describe_row_and_payload_records(std::string& out);

}  // namespace tavrelo::entity
