#pragma once
// The bulk album-cover fetch: every album of a library without a cover,
// looked up on Deezer one after another, paced, cancellable through the
// "album-covers" flag pair, reported by events.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "entity/status_payload.hpp"

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::covers {

// The pauses of a bulk fetch (tests shorten them).
struct Pacing {
    std::uint64_t after_item_ms = 500;
    std::uint64_t after_quota_ms = 5000;
};

// Throws std::runtime_error: "deja_en_cours", "DB error: …". `app` may be
// null (no events).
boost::asio::awaitable<entity::CoverScanReport> fetch_all_album_covers(std::shared_ptr<helper::database::Pool> pool,
                                                                        const AppHandle* app, std::int64_t library_id,
                                                                        std::filesystem::path covers_root,
                                                                        Pacing pacing = {});

// The bulk portrait fetch: every artist without a portrait, then every
// composer of the tracks' tags not known yet; with `force`, the marks of
// names without a picture are cleared first. Throws std::runtime_error:
// "deja_en_cours", "DB error reset: …", "DB error: …".
boost::asio::awaitable<entity::CoverScanReport> fetch_all_artist_images(std::shared_ptr<helper::database::Pool> pool,
                                                                         const AppHandle* app, bool force,
                                                                         std::filesystem::path portrait_dir,
                                                                         Pacing pacing = {});

}  // namespace tavrelo::service::covers
