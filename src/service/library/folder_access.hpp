#pragma once
// Whether a library folder can be reached before a rescan, and for a folder
// on a GNOME virtual file system share ("…/gvfs/smb-share:server=…,share=…")
// the other mount of the same share that holds it now.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/library.hpp"
#include "entity/report_payload.hpp"

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

// The value of the first ','-separated piece of `pieces` that begins with
// "share=" (possibly empty), or none.
std::optional<std::string> find_share_key(std::string_view pieces);

// The entries of the mount folder `gvfs` other than `mount_root` whose names
// are UTF-8, begin with "smb-share:" and name exactly `share`; unsorted,
// unreadable entries skipped. Blocking.
std::vector<std::filesystem::path> list_same_share_mounts(const std::filesystem::path& gvfs,
                                                          const std::filesystem::path& mount_root,
                                                          std::string_view share);

// For a stored folder path under a "gvfs" share mount, the first other mount
// of that share (in path order) under which the rest of the path exists.
// Blocking.
// Each suggestion made is remembered for the run (see remount_was_suggested).
std::optional<entity::RemountSuggestion> remount_suggestion(const std::string& path);

// Whether remount_suggestion offered moving `old_root` to `new_root` in this
// run: the page may then relocate the library to that mount, which the
// program found rather than the listener.
bool remount_was_suggested(std::string_view old_root, std::string_view new_root);

// How long the file-system part of one check may take: a folder on a hung
// network mount must not hold the library job for ever.
inline constexpr std::chrono::seconds kAccessDeadline{20};

// Nothing when the folder is a reachable directory (following links).
// Otherwise logs it, marks its row ('error', 'unavailable'; a failed write is
// ignored) and answers it with its remount suggestion. A probe that passes
// `deadline` counts as unreachable. Never fails. Blocking.
std::optional<entity::UnavailableDir> check_dir_accessible(helper::database::Pool& pool,
                                                           const entity::LibraryDir& dir,
                                                           std::chrono::milliseconds deadline = kAccessDeadline);

// One "library-dirs-unavailable" for the folders of one run; nothing for an
// empty list. Never fails.
void emit_dirs_unavailable(const AppHandle& app, std::int64_t library_id,
                           const std::vector<entity::UnavailableDir>& dirs) noexcept;

}  // namespace tavrelo::service::library
