#pragma once
// The summaries the folder browser shows under each sub-folder of the
// browsed folder: track and album counts, up to four covers and the best
// audio quality, from the catalogue rows of the tracks below it.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "entity/browse_payload.hpp"
#include "entity/curation.hpp"

namespace tavrelo::service::library {

// `rows` in path order; `prefix_length` is the byte length of the browsed
// folder's path with its final "/" ("/" alone separates folders; "\" is a
// letter of a name on Linux). Rows of files directly in the
// browsed folder, or whose prefix ends inside a character, are skipped.
// Pure; one pass.
std::unordered_map<std::string, entity::FolderPreview> build_folder_preview(
    const std::vector<entity::AlbumFormatRow>& rows, std::size_t prefix_length);

}  // namespace tavrelo::service::library
