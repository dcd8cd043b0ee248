#pragma once
// Deciding whether doubtful artist names are one artist or several: the
// decision for one name from the ARTISTS tags of the user's files and then
// MusicBrainz, the check over every doubtful name of the local files, and
// the check of one name on demand. Blocking: run on the blocking pool.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::helper::database {
class Pool;
}
namespace tavrelo::core::metadata {
class MusicBrainzClient;
struct ArtistLookupContext;
}

namespace tavrelo::service::library {

struct SplitVerdict {
    std::string decision;            // "whole", "split" or "unknown"
    std::vector<std::string> parts;  // empty for "whole"
    std::string source;              // "tag" or "musicbrainz"
};

// The MusicBrainz client of the checks: the root from its setting, the
// shared HTTP client and the process-wide pacing. Blocking (reads a setting).
core::metadata::MusicBrainzClient musicbrainz_client(helper::database::Pool& pool);

// The tag evidence first (the ARTISTS values of the first local track whose
// artist text holds the name, from its stored tags or else its file), then
// MusicBrainz: the whole name, then the groupings of its 2 to 6 candidate
// parts, fewest groups first. A name of exactly 30 characters (an ID3v1
// field cut short) is "unknown" without a request. Throws
// core::metadata::MusicBrainzError; stores nothing.
SplitVerdict decide_artist_split(helper::database::Pool& pool, core::metadata::MusicBrainzClient& musicbrainz,
                                 core::metadata::ArtistLookupContext& context, std::string_view name);

// Sends one event to the page.
using EmitEvent = std::function<void(std::string_view event, const boost::json::value& payload)>;

// The check over every doubtful, undecided artist name of the local files:
// "artist-check-progress" at the start and around each name, one verdict
// rule per name, three failed names in a row end the loop, split names are
// relinked at the end, then "artist-check-done" {run_id, error}. Sets
// ARTIST_CHECK_RUNNING back to false on every way out. Never throws.
void run_artist_check(helper::database::Pool& pool, core::metadata::MusicBrainzClient& musicbrainz,
                      const EmitEvent& emit);

// The same with the application's MusicBrainz client, its events going to
// the page: the body of the background task its starter spawns (on the
// blocking pool) after exchanging ARTIST_CHECK_RUNNING to true.
void run_artist_check(const AppHandle& app, helper::database::Pool& pool);

// The check of one doubtful name, whatever rule it has: answers the id of
// its run row. Throws std::runtime_error: "not_doubtful", or a database or
// relinking error text. A failed decision is recorded in the run row, not
// thrown.
std::int64_t check_artist_name(helper::database::Pool& pool, core::metadata::MusicBrainzClient& musicbrainz,
                               std::string_view name);

}  // namespace tavrelo::service::library
