#pragma once
// M3U and M3U8 files made into plain playlists of a profile's local
// tracks. The entries are only lookup keys: no path a file names is ever
// opened. Blocking: run on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "entity/report_payload.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::playlist {

// The last two pieces of a path ("/" or "\" separated, empty pieces
// ignored) joined by "/" and fully lower-cased: a key that still matches
// when the rest of the path was written elsewhere (another drive, another
// folder, relative).
std::string path_tail_key(std::string_view path);
// The same key written into `out` (which must not hold `path`).
void path_tail_key_into(std::string_view path, std::string& out);

// The text of a playlist file: UTF-8 when valid, else Latin-1, without
// leading byte-order marks.
std::string decode_playlist_bytes(std::string_view bytes);

// The playlist name a file gives: its stem, trimmed; "Playlist" when empty.
std::string playlist_base_name(const std::filesystem::path& file);

// Reads `file`, creates its playlist and items. Throws std::runtime_error:
// "<path> : <system error>" for an unreadable file, the database's text
// for a failed statement.
entity::M3uImportReport import_m3u_file(helper::database::Pool& pool, std::int64_t profil_id, const std::string& file);

}  // namespace tavrelo::service::playlist
