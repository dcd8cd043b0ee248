#pragma once
// The process-wide artist-split rules: one immutable map shared by every
// reader, replaced as a whole when the stored rules change, and the map of
// artists' portraits that the split tools and the composer views read.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "entity/split_rule_map.hpp"
#include "helper/string/artist_credit.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

// The current rules; a new empty map before the first load. The holder
// keeps this map for as long as it needs, whatever replaces it meanwhile.
// Takes the slot's read lock only to copy the reference; any thread.
std::shared_ptr<const entity::SplitRuleMap> split_rules_snapshot();

// Installs `rules` for every later snapshot (the write lock is held only
// for the swap).
void replace_split_rules(entity::SplitRuleMap rules);

// Called after each replace_split_rules, on the replacing thread, once the
// new rules are in force (one listener: the kept lists' refresher, which
// makes the lists that read them again). An empty function removes it; no
// call runs once that has returned.
void set_split_rules_listener(std::function<void()> listener);

// Rebuilds the map from `artist_split_rules` and installs it. A failed
// read installs an empty map (no rule applies until the next reload).
// Blocking.
void reload_split_rules(helper::database::Pool& pool);

// Whether a check over every doubtful name is going on. The starter
// exchanges it to true (a second start sees true and refuses); the run sets
// it back to false on every way out. Atomic operations only. Process-wide
// as the rules it checks against are (artist_split.cpp); left where the
// tests and the command read it by name.
inline std::atomic<bool> ARTIST_CHECK_RUNNING{false};

// The candidate cuts of a name are the string helpers'.
using helper::string::CandidateParts;
using helper::string::split_candidate_parts;
using helper::string::artist_name_is_doubtful;

// Part `first`, then each following separator and part up to `last`,
// trimmed. Requires first <= last < parts.size().
std::string join_candidate_parts(const std::vector<std::string>& parts, const std::vector<std::string>& separators,
                                 std::size_t first, std::size_t last);

// A grouping: (first, last) index pairs covering the parts in order.
using Grouping = std::vector<std::pair<std::size_t, std::size_t>>;

// Every way to cut n parts into two or more runs of neighbours, fewest
// groups first, then by the bit mask of the cut gaps: 2^(n-1) - 1
// groupings. Only 1 to 6 parts give groupings (at most 31); other counts
// give none, so that a huge credit never asks for an exponential list.
std::vector<Grouping> candidate_groupings(std::size_t n);

// Rebuilds the artist links, main artists and track counters of every local
// track whose artist text contains one of `names`, under the current rules,
// in one transaction (all or nothing). Nothing is done for an empty list.
// Throws DatabaseError (its text unprefixed). Blocking.
void relink_artist_tracks(helper::database::Pool& pool, const std::vector<std::string>& names);

// A user's decision on `name`: "whole" or "split" (exact text, else
// "décision inconnue : …"), blank parts dropped, at least two parts to
// split ("Au moins deux artistes pour séparer"); stored with source "user"
// keeping the rule's run, applied to the map and to the tracks at once.
// Throws std::runtime_error with the text to show. Blocking.
void set_artist_rule(helper::database::Pool& pool, std::string_view name, std::string_view decision,
                     const std::vector<std::string>& parts);

// Normalised artist name → portrait path, for the artists with a portrait;
// empty when the read fails. Blocking.
std::unordered_map<std::string, std::string> list_artist_images(helper::database::Pool& pool);

// What the review page shows of a rule: its name, its parts (the stored
// JSON array of strings; empty when absent or not such an array), its source.
struct ArtistRuleView {
    std::string name;
    std::vector<std::string> parts;
    std::string source;
};
ArtistRuleView to_rule_view(const entity::ArtistSplitRule& rule);

// The outcome of check run `run_id` (the latest for none) for review:
// {run, split, whole, unknown, run_unknown, images}; `unknown` lists every
// undecided rule, `images` the portraits of the names and parts shown, by
// trimmed lower-case name. Throws DatabaseError for a failed run or rule
// read; a failed portrait read gives no image. Blocking.
boost::json::object artist_check_report(helper::database::Pool& pool, std::optional<std::int64_t> run_id);

}  // namespace tavrelo::service::library
