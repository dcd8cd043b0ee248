#pragma once
// The SQL of the artist-split rules and of the artists' portraits as the
// split tools read them. Blocking; run on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/curation.hpp"
#include "entity/status_payload.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// Every stored rule, in the order the database yields them.
std::vector<entity::ArtistSplitRule> list_split_rules(helper::database::Pool& pool);

// The rule stored under the rule key of `name` (trimmed, fully
// lower-cased), if any.
std::optional<entity::ArtistSplitRule> find_split_rule(helper::database::Pool& pool, std::string_view name);

// Writes the rule of `name`'s key: the trimmed name, the decision and source
// as given, `parts` as a compact JSON array (NULL when empty) and the run
// (NULL when absent). An existing row is replaced in every column and gets a
// new `updated_at`. One statement.
void upsert_split_rule(helper::database::Pool& pool, std::string_view name, std::string_view decision,
                       const std::vector<std::string>& parts, std::string_view source,
                       std::optional<std::int64_t> run_id);

// `parts` as stored in `artist_split_rules.parts`: compact JSON, non-ASCII
// letters unescaped; none for an empty list.
std::optional<std::string> encode_split_parts(const std::vector<std::string>& parts);

// Every `name_normalized` of `artists` (catalogue keys, not rule keys).
std::vector<std::string> list_artist_name_keys(helper::database::Pool& pool);

// The local tracks (no "://" in the path) whose cached artist text, with
// ASCII letters lower-cased by SQLite, contains the rule key of `name`. The
// key is bound and matched with INSTR, so quotes, "%" and "_" stay data.
std::vector<entity::TrackArtistText> list_tracks_matching_artist(helper::database::Pool& pool,
                                                                 std::string_view name);

// Removes every artist link of a track.
void unlink_track_artists(helper::database::Connection& db, std::string_view track_id);

// The distinct non-blank artist texts of local tracks.
std::vector<std::string> list_local_artist_values(helper::database::Pool& pool);

// A new row of `artist_check_runs`; answers its id.
std::int64_t insert_check_run(helper::database::Pool& pool);

// Closes a run row with its figures.
void finish_check_run(helper::database::Pool& pool, std::int64_t run_id, std::int64_t checked,
                      const std::optional<std::string>& error);

// One row of `artist_check_runs`: the run as its report shows it.
using CheckRunRow = entity::ArtistCheckRun;

// The run `run_id`, or the latest run for none.
std::optional<CheckRunRow> find_check_run(helper::database::Pool& pool, std::optional<std::int64_t> run_id);

// The rules a run decided, by name with ASCII case ignored.
std::vector<entity::ArtistSplitRule> list_run_rules(helper::database::Pool& pool, std::int64_t run_id);

// Every undecided rule, whatever its run, by name with ASCII case ignored.
std::vector<entity::ArtistSplitRule> list_unknown_rules(helper::database::Pool& pool);

// (normalised name, portrait path) of every artist with a non-empty portrait.
std::vector<std::pair<std::string, std::string>> list_artist_image_rows(helper::database::Pool& pool);

}  // namespace tavrelo::repository::library
