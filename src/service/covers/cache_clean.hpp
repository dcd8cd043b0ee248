#pragma once
// Cleaning of the cover cache: album covers and portraits that no row
// refers to any more are removed, referenced full-size pictures are made
// lighter where they can be. Files younger than an hour are left alone.
// Blocking.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "entity/status_payload.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::covers {

// The lower-cased file name a stored path refers to; none without one.
std::optional<std::string> reference_key(std::string_view stored);

// The keys of every picture path the database holds. Throws
// std::runtime_error "DB error: …".
std::unordered_set<std::string> read_reference_keys(helper::database::Pool& pool);

// The file work over <root>/{albums,artists}/{full,1x,2x,mini}.
entity::ImageCacheCleanReport clean_cover_files(const std::filesystem::path& root,
                                                const std::unordered_set<std::string>& keys,
                                                std::filesystem::file_time_type limit);

// Both, with the refusal when nothing is referenced ("Aucune image
// référencée : nettoyage annulé par prudence").
entity::ImageCacheCleanReport clean_image_cache(helper::database::Pool& pool, const std::filesystem::path& root);

}  // namespace tavrelo::service::covers
