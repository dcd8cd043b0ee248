#pragma once
// Album consolidation run at every start: older album rows get their folder,
// albums that share library, title key and folder are merged.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::service {

// Catalogue key (`name_normalized`) → artist id, filled once by the caller
// and grown by `ensure_library_artist`.
using ArtistIdMap = std::unordered_map<std::string, std::string>;

// Runs `body` on one pooled connection between a deferred "BEGIN" and
// "COMMIT", rolled back when anything throws. A failing begin or commit
// throws std::runtime_error "Ouverture de la transaction : …" or
// "Validation : …"; the body's own errors pass unchanged.
void in_album_transaction(helper::database::Pool& pool, const std::function<void(helper::database::Connection&)>& body);

// The artist of `name` (found in `ids`, else upserted and learnt), with its
// row in the library ensured. Throws std::runtime_error with the French
// text of the failing write. Runs on the caller's transaction.
std::string ensure_library_artist(helper::database::Connection& db, ArtistIdMap& ids, std::int64_t library_id,
                                  std::string_view name);

// Gives every album without folder its folder, merges those that share
// library, title key and folder (tracks, album artists and pins move to the
// kept row), credits the merged album's owner and recounts, all in one
// transaction: on failure nothing is changed. Nothing is written when no
// album lacks a folder. Throws std::runtime_error with the French message;
// the start-up sequence logs it and goes on.
void merge_duplicate_albums(helper::database::Pool& pool);

}  // namespace tavrelo::service
