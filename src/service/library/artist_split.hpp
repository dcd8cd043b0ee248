#pragma once
// The process-wide artist-split rules: one immutable map shared by every
// reader, replaced as a whole when the stored rules change, and the map of
// artists' portraits that the split tools and the composer views read.

#include <memory>
#include <string>
#include <unordered_map>

#include "entity/split_rule_map.hpp"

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

// Rebuilds the map from `artist_split_rules` and installs it. A failed
// read installs an empty map (no rule applies until the next reload).
// Blocking.
void reload_split_rules(helper::database::Pool& pool);

// Normalised artist name → portrait path, for the artists with a portrait;
// empty when the read fails. Blocking.
std::unordered_map<std::string, std::string> list_artist_images(helper::database::Pool& pool);

}  // namespace tavrelo::service::library
