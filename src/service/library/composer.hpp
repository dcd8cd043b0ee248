#pragma once
// Composer portraits: the index the search and the composer views look
// composers up in, and the store of a portrait found (or not) for one.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "entity/browse_payload.hpp"
#include "entity/library.hpp"
#include "entity/split_rule_map.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

// Normalised name → portrait path, never with an empty path: the stored
// composer portraits, then every artist portrait, which wins for a name
// that has both. Built afresh on each call; never fails (an unreadable
// table contributes nothing). Blocking.
std::unordered_map<std::string, std::string> composer_image_index(helper::database::Pool& pool);

// Stores `image_url` ("" = searched, nothing found) under the normalised
// key of `composer_name`. Throws DatabaseError. Blocking.
void upsert_composer_image(helper::database::Pool& pool, std::string_view composer_name, std::string_view image_url);

// The composer texts that name nobody, compared with the lower-cased tag.
inline constexpr std::array<std::string_view, 14> COMPOSER_JUNK{
    "-",       "?",       "na",       "n/a",         "divers",          "various",           "unknown",
    "inconnu", "[unknown]", "various artists", "unknown composer", "various composers", "compositeurs divers",
    "composer information unavailable"};

// The composer names a composer tag stands for: none for an empty text or
// a placeholder ("-", "unknown", "compositeurs divers"…); the parts of a
// split rule stored for the whole text; else the pieces between ",", ";"
// and "/", trimmed, without placeholders and without a piece whose name key
// an earlier piece already has. Never fails.
std::vector<std::string> split_composer_names(std::string_view text, const entity::SplitRuleMap& rules);

// One name of a composer tag as the search compares it: the name as
// written, its search folding, its name key with its hash (std::hash), and
// the folding lower-cased (the order of the hits).
struct ComposerNameForms {
    std::string name;
    std::string folded;
    std::string key;
    std::size_t key_hash = 0;
    std::string lowered;
};

// The names split_composer_names finds in `text` under `rules`, each with
// its forms. Remembered across calls by `text_id` (the id of the text's row
// in the search index), checked against the text, while the rules are the
// same snapshot (a search that types on meets the same texts again); at
// most 50,000 texts are remembered, then the memory starts afresh.
// Thread-safe.
std::shared_ptr<const std::vector<ComposerNameForms>> composer_name_forms(
    std::int64_t text_id, std::string_view text, const std::shared_ptr<const entity::SplitRuleMap>& rules);

// The composers of a library, grouped by name key, each shown under the
// form most of its tracks use. No order. Throws DatabaseError.
std::vector<entity::ComposerSummary> list_composers(helper::database::Pool& pool, std::int64_t library_id);

// The ids of the library's tracks one of whose composer names has the key
// of `name`, in the database's order. Throws DatabaseError.
std::vector<std::string> composer_tracks_matching(helper::database::Pool& pool, std::int64_t library_id,
                                                  std::string_view name);

}  // namespace tavrelo::service::library
