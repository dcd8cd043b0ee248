#pragma once
// What a listing found against what the library stores: files that were
// renamed or moved keep their rows (and with them ratings, plays, likes,
// queue entries and playlists), and files that vanished leave the library.
// Every function here blocks: run it on the blocking pool.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/curation.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::helper::database {
class Pool;
}
namespace tavrelo::repository::library {
struct KnownFiles;
}

namespace tavrelo::service::library {

inline constexpr std::string_view kMissingFilesLogTarget = "tavrelo_lib::service::library::missing_files";

// The size and whole-second modification time of a listed file.
struct ListedFile {
    std::string path;
    std::uint64_t size = 0;
    std::optional<std::string> modified_at;  // absent before 1970
};

// A vanished file and the listed path where it was found again.
struct MovedFile {
    entity::TrackFileFacts stored;
    std::string new_path;
};

// The facts of `path` from its metadata; none when it cannot be read or the
// path is not UTF-8.
std::optional<ListedFile> listed_file_facts(const std::string& path);

// A last-write time in whole seconds since 1970 as the catalogue stores it:
// decimal text, absent before 1970.
std::optional<std::string> listed_modified_at(std::int64_t seconds_since_1970);

// Whether a listed path is new to the stored ones: always against an empty
// store, otherwise when its exact bytes are not stored (a name that is not
// UTF-8 is stored as it is). `Stored` is any set or map keyed by path.
template <class Stored>
bool is_new_listed_path(const Stored& stored, const std::string& path) {
    return stored.empty() || !stored.contains(path);
}

// Whether two tags agree: trimmed and lower-cased, equal; a side that is
// absent or blank agrees with anything.
bool tags_agree(const std::optional<std::string>& stored, const std::optional<std::string>& probed);

// The size and the last-write time text that a vanished file and a new file
// share when one may be the other moved.
using MovedFileKey = std::pair<std::int64_t, std::string>;
using NewFileGroups = std::map<MovedFileKey, std::vector<ListedFile>>;

// The move of one group of vanished files with its key: the stored entry
// and the new path when that key is held by exactly one new file and one
// vanished file; none otherwise (an ambiguous match is never guessed). The
// group is consumed either way.
std::optional<MovedFile> pair_moved_file(const NewFileGroups& new_files, const MovedFileKey& key,
                                         std::vector<entity::TrackFileFacts>&& vanished);

// Pairs each vanished file with the one new file of the same size and time
// (keys held by several files on either side are never guessed), and keeps
// the pairs whose probed title, artist and duration agree with the stored.
std::vector<MovedFile> match_moved_files(std::vector<entity::TrackFileFacts> missing,
                                         std::vector<std::string> candidates);

// Follows the stored files under `roots` that vanished from the listing and
// show up under a new listed path: each move is rewritten in a short
// transaction of its own, and the album folder of the albums concerned is
// recomputed. `known`, when given, is the library's file rows read by the
// caller for the run, else they are read here. Answers the moves followed;
// throws IndexError ("Fichiers connus : …", "Rapprochement : …").
std::uint64_t diff_library_files(helper::database::Pool& pool, std::int64_t library_id,
                                 const std::vector<std::string>& roots, const std::vector<std::string>& listed,
                                 const std::vector<std::string>& unreadable,
                                 const repository::library::KnownFiles* known = nullptr);

// Removes the stored files of the library under `folder` that the listing
// `found` (each path once) did not find and that lie under no unreadable folder, with the albums left
// empty, and recounts the artist totals, all in one transaction. A listing
// that found nothing removes nothing. `known`, when given, is the library's
// file rows as the caller read them earlier in the run: a row among them
// whose path changed since is not removed. Answers the number removed;
// throws IndexError with the French text of the failing step.
std::uint64_t validate_missing_files(const std::string& folder, const std::vector<std::string>& found,
                                     const std::vector<std::string>& unreadable, std::int64_t library_id,
                                     helper::database::Pool& pool,
                                     const repository::library::KnownFiles* known = nullptr);

}  // namespace tavrelo::service::library
