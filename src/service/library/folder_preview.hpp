#pragma once
// The summaries the folder browser shows under each sub-folder of the
// browsed folder: track and album counts, up to four covers and the best
// audio quality, from the catalogue rows of the tracks below it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "entity/browse_payload.hpp"
#include "entity/curation.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

// `rows` in path order; `prefix_length` is the byte length of the browsed
// folder's path with its final "/" ("/" alone separates folders; "\" is a
// letter of a name on Linux). Rows of files directly in the
// browsed folder, or whose prefix ends inside a character, are skipped.
// Pure; one pass.
std::unordered_map<std::string, entity::FolderPreview> build_folder_preview(
    const std::vector<entity::AlbumFormatRow>& rows, std::size_t prefix_length);

// The previews of the sub-folders of `folder` (a library path as stored)
// from one statement over the library's tracks below it. A failed
// statement is logged as a warning and gives no preview. Blocking.
std::unordered_map<std::string, entity::FolderPreview> read_folder_previews(helper::database::Pool& pool,
                                                                            std::int64_t library_id,
                                                                            const std::string& folder);

// One level of a folder inside one of the library's folders, as the folder
// browser shows it: sub-folders, then audio files (by extension), each by
// its lower-case name; files with their catalogue facts, sub-folders with
// their previews. Links and dot-names are never listed, and a path that
// resolves (through links too) outside every folder of the library is
// refused. Reads only. Throws std::runtime_error with the text to show.
// Blocking.
std::vector<entity::FolderEntry> list_folder(helper::database::Pool& pool, std::int64_t library_id,
                                             const std::string& path);

}  // namespace tavrelo::service::library
