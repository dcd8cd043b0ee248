#pragma once
// Reading an export file and bringing it into this installation: settings,
// profiles (matched by name), their playlists with the tracks found again
// in the local catalogue (by path, then by tags), and liked tracks. The
// same run, with nothing written, is the preview. Blocking: run on the
// blocking pool.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "entity/export.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::playlist {

// The version of the export file this system writes and the highest it reads.
inline constexpr std::uint32_t kHighestExportVersion = 1;

// A file that is not an export file this system reads; the text is the
// message the commands answer.
class ExportFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bundle of an export file's text. Throws ExportFileError:
// "Fichier illisible : <fault> at line L column C" for text that is not a
// bundle, the kind message for another `format`, the newer-version message
// for a `version` above kHighestExportVersion (checked in that order).
entity::ExportBundle parse_export_bundle(std::string_view text);

// Slashes for backslashes, then full Unicode lower-casing.
std::string path_key(std::string_view path);
// Title, artist and album trimmed (Unicode white space) and fully
// lower-cased, joined by U+001F; none without a title that keeps a
// character.
std::optional<std::string> track_tag_key(const std::optional<std::string>& title,
                                         const std::optional<std::string>& artist,
                                         const std::optional<std::string>& album);

// The import (dry_run false) or its preview (dry_run true, nothing
// written). Statements commit one by one: the first database error ends
// the run, thrown unchanged, and what was written before it stays. A role
// other than "user", "admin" or "guest" makes a "user" profile.
entity::ImportSummary import_bundle(helper::database::Pool& pool, const entity::ExportBundle& bundle,
                                    const entity::ImportOptions& options, bool dry_run);

}  // namespace tavrelo::service::playlist
