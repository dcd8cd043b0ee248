#pragma once
// Keeping the local copies of media-server tracks in bounds: the sweep that
// holds `servers-cache` at 2 GiB, least recently written first, and the
// purge of everything kept for one server when it is removed. Both block:
// run them on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrelo::core::remote {

inline constexpr std::uint64_t kStreamCacheLimit = 2'147'483'648ULL;

// Deletes leftover partial files (no download behind them) and then the
// oldest written files while the folder holds more than `limit` bytes,
// sparing running downloads and the three most recently prepared files.
// Symbolic links are removed as links, never followed. Folders stay.
void sweep_stream_cache(const std::filesystem::path& folder, std::uint64_t limit = kStreamCacheLimit);
// The sweep of the application's own `servers-cache`.
void sweep_stream_cache();

// Deletes the server's `servers-offline` and `servers-cache` sub-folders
// (links inside are removed, not followed), forgets the prepared tracks
// whose files lay there and stops their downloads.
void purge_server_caches(std::int64_t server_id);

}  // namespace tavrelo::core::remote
