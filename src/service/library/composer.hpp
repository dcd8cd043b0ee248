#pragma once
// Composer portraits: the index the search and the composer views look
// composers up in, and the store of a portrait found (or not) for one.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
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

// The names of composer tags as the search compares them, for one search.
// Each name of split_composer_names(text, rules) comes with its search
// folding, that folding lower-cased (the order of the hits) and its name
// key. They are made once per text and remembered across searches by the
// id of the text's row in the search index, checked against the text,
// while the rules are the same snapshot (a search that types on meets the
// same texts again); past 50,000 texts or 64 MiB the memory starts afresh
// when the next lease begins. The memory is laid out flat: a text already
// met costs one look-up by number and a read of adjacent bytes (the text
// and its names' foldings), and what only the kept hits need lies apart:
// a common word meets thousands of texts.
//
// A lease holds the memory for its search: another search waits until it
// ends (searches as one types follow one another), but for one read on the
// thread that took its call, which goes to the blocking pool instead. Nothing that waits for
// a database connection may run under a lease. Thread-safe; never fails
// but for memory.
class ComposerNamesLease {
public:
    struct Name {
        std::string_view name, lowered, key;
    };

    explicit ComposerNamesLease(const std::shared_ptr<const entity::SplitRuleMap>& rules);
    ~ComposerNamesLease();
    ComposerNamesLease(const ComposerNamesLease&) = delete;
    ComposerNamesLease& operator=(const ComposerNamesLease&) = delete;

    // Appends to `hits` the numbers of the names of text `text_id` (written
    // `text`) whose folding holds `folded_query` and whose key no name met
    // before under this lease has, in the text's order.
    void new_hits(std::int64_t text_id, std::string_view text, std::string_view folded_query,
                  std::vector<std::uint32_t>& hits);

    // A name answered by new_hits; its views hold until the next new_hits
    // or the lease's end.
    Name name(std::uint32_t number) const;
    // Its lowered form alone (what the ranking reads of every hit).
    std::string_view lowered(std::uint32_t number) const;

    struct Memo;  // the memory itself (composer.cpp)

private:
    static Memo& memo();
    Memo& memo_;
    std::unique_lock<std::mutex> lock_;
};

// The composers of a library, grouped by name key, each shown under the
// form most of its tracks use. No order. Throws DatabaseError.
std::vector<entity::ComposerSummary> list_composers(helper::database::Pool& pool, std::int64_t library_id);

// What the composers' list reads beside the catalogue's shape, read once:
// the split rules in force, the composers' own portraits (the artists'
// move the shape), and a short text that changes when either does. A list
// kept under one stamp is the list made afresh from these while the shape
// stands; without a stamp (the portraits unread) it is not to be kept.
struct ComposerListInputs {
    std::shared_ptr<const entity::SplitRuleMap> rules;
    std::vector<std::pair<std::string, std::string>> portraits;  // name key, image (empty: none found)
    std::string stamp;
};
ComposerListInputs composer_list_inputs(helper::database::Pool& pool);
std::vector<entity::ComposerSummary> list_composers(helper::database::Pool& pool, std::int64_t library_id,
                                                    const ComposerListInputs& inputs);

// The ids of the library's tracks one of whose composer names has the key
// of `name`, in the database's order. Throws DatabaseError.
std::vector<std::string> composer_tracks_matching(helper::database::Pool& pool, std::int64_t library_id,
                                                  std::string_view name);

}  // namespace tavrelo::service::library
