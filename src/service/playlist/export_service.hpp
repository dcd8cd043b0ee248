#pragma once
// The export file: settings, profiles, their playlists (as track
// references) and liked tracks, gathered from the database and written as
// pretty-printed JSON. Blocking: run on the blocking pool.

#include <cstdint>
#include <string>
#include <string_view>

#include "entity/export.hpp"
#include "version.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::playlist {

// The version text written into export files.
inline constexpr std::string_view kExportAppVersion = kAppVersion;

// Throws std::runtime_error "Lecture des données : …" on a database error.
entity::ExportBundle gather_export_bundle(helper::database::Pool& pool, std::string exported_at);

struct ExportCounts {
    std::uint64_t settings = 0;
    std::uint64_t profils = 0;
    std::uint64_t playlists = 0;
    std::uint64_t tracks = 0;
    std::uint64_t liked = 0;
};
ExportCounts count_export(const entity::ExportBundle& bundle);

}  // namespace tavrelo::service::playlist
