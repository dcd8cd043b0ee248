/*
 * Holds the codecs of the export and import records and turns an optional JSON argument into
 * import options.
 */
#include "entity/export.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(ExportTrackRef)
TAVRELO_RECORD_CODEC(ExportPlaylist)
TAVRELO_RECORD_CODEC(ExportProfil)
TAVRELO_RECORD_CODEC(ExportBundle)
TAVRELO_RECORD_CODEC(ImportOptions)
TAVRELO_RECORD_CODEC(ImportSummary)

ImportOptions read_import_options(const boost::json::value* options) {
    // The pointer test must come first, since is_null() dereferences it.
    if (options == nullptr || options->is_null()) return ImportOptions{};
    // ImportOptions lists no .defaulted keys, so {"liked": false} alone throws instead of being
    // completed.
    return record::from_json<ImportOptions>(*options);
}

}  // namespace tavrelo::entity
