/*
 * Checks whether a library folder can be read and, when it lies on an SMB share mounted through
 * GVFS, looks for another mount of the same share that holds the same subfolder. The check runs on
 * its own thread under a deadline, since a dead network mount can block a file call for long. A
 * failed check is logged and marked in the database, and the caller gets a record it can send to
 * the window. Each suggestion made is also remembered in a process-wide set, against which a
 * requested remount can be compared later.
 */
#include "service/library/folder_access.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <utility>
#include <system_error>

#include "app/app_handle.hpp"
#include "core/podcast/mount_paths.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/sort/text_order.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "helper/task/own_thread.hpp"

namespace tavrelo::service::library {

namespace fs = std::filesystem;
namespace db = helper::database;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::library::library_command";
constexpr std::string_view kShareMount = "smb-share:";

bool is_share_mount_name(std::string_view name) {
    return name.size() >= kShareMount.size() && helper::string::is_valid_utf8(name) && name.starts_with(kShareMount);
}

struct Probe {
    bool reachable = false;
    std::optional<entity::RemountSuggestion> remount;
};

// The mounts are searched only after the folder itself has failed. A status error and a path that
// is no directory both count as unreachable.
Probe probe_dir(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(fs::status(fs::path(path), ec)) && !ec) return {true, std::nullopt};
    return {false, remount_suggestion(path)};
}

}  // namespace

// Walks the comma-separated pieces and returns the first share value: "server=nas,share=music"
// gives "music", "server=nas" gives nothing. A bare "share=" gives an empty string, not an absent
// one.
std::optional<std::string> find_share_key(std::string_view pieces) {
    constexpr std::string_view kShare = "share=";
    while (true) {
        const auto comma = pieces.find(',');
        const std::string_view piece = pieces.substr(0, comma);
        if (piece.starts_with(kShare)) return std::string(piece.substr(kShare.size()));
        if (comma == std::string_view::npos) return std::nullopt;
        pieces.remove_prefix(comma + 1);
    }
}

// Share names must match exactly, and the mount being replaced is left out. A directory that
// cannot be opened gives an empty list; an error midway ends the walk with what was gathered.
std::vector<fs::path> list_same_share_mounts(const fs::path& gvfs, const fs::path& mount_root, std::string_view share) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(gvfs, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry == mount_root) continue;
        const std::string name = entry.filename().string();
        if (!is_share_mount_name(name)) continue;
        const auto key = find_share_key(std::string_view(name).substr(kShareMount.size()));
        if (key && *key == share) out.push_back(entry);
    }
    return out;
}

namespace {

// Probe threads add pairs while other threads may look them up, so every access takes the mutex.
// Pairs are not removed, and a repeated one is kept once.
struct SuggestedRemounts {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> pairs;
};

SuggestedRemounts& suggested_remounts() {
    static SuggestedRemounts* remounts = new SuggestedRemounts;  // read until the process ends
    return *remounts;
}

}  // namespace

// Both texts must equal those of a suggestion made since the process started; nothing is read from
// disk.
bool remount_was_suggested(std::string_view old_root, std::string_view new_root) {
    auto& suggested = suggested_remounts();
    std::lock_guard lock(suggested.mutex);
    return suggested.pairs.count({std::string(old_root), std::string(new_root)}) != 0;
}

std::optional<entity::RemountSuggestion> remount_suggestion(const std::string& path) {
    const fs::path stored(path);
    fs::path root;
    auto component = stored.begin();
    // Cuts the path at its first share mount:
    // "/run/user/1000/gvfs/smb-share:server=nas,share=music/Albums" gives that mount as root and,
    // further down, "Albums" as rest.
    for (; component != stored.end(); ++component) {
        root /= *component;
        if (is_share_mount_name(component->string())) break;
    }
    if (component == stored.end()) return std::nullopt;
    const fs::path gvfs = root.parent_path();
    std::error_code ec;
    if (gvfs.filename() != "gvfs" || !fs::is_directory(gvfs, ec)) return std::nullopt;
    const auto share = find_share_key(component->string().substr(kShareMount.size()));
    if (!share) return std::nullopt;
    fs::path rest;
    for (auto after = std::next(component); after != stored.end(); ++after) rest /= *after;

    auto candidates = list_same_share_mounts(gvfs, root, *share);
    // Directory iteration has no defined order, so sorting keeps the candidates' order the same
    // from one call to the next.
    std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
        return helper::sort::compare_paths(a.native(), b.native()) < 0;
    });
    const auto found = core::podcast::first_mount_with_path(candidates, rest);
    if (!found) return std::nullopt;
    entity::RemountSuggestion suggestion{helper::string::utf8_lossy(root.native()),
                                         helper::string::utf8_lossy(found->native())};
    {
        auto& suggested = suggested_remounts();
        std::lock_guard lock(suggested.mutex);
        suggested.pairs.emplace(suggestion.old_root, suggestion.new_root);
    }
    return suggestion;
}

std::optional<entity::UnavailableDir> check_dir_accessible(db::Pool& pool, const entity::LibraryDir& dir,
                                                           std::chrono::milliseconds deadline) {
    // The lambda owns a copy of the path, so the probe does not depend on `dir`. An empty result,
    // with no answer to use, is treated as unreachable and carries no suggestion.
    auto probe = helper::task::run_on_own_thread_until(deadline, [path = dir.path] { return probe_dir(path); });
    if (probe && probe->reachable) return std::nullopt;
    LOG_WARN(kTarget, "📁 Dossier inaccessible, non scanné : {}", dir.path);
    try {
        repository::library::mark_dir_unreachable(pool, dir.id, "unavailable");
    } catch (const std::exception&) {
        // The folder is reported all the same; the mark is only a hint.
    }
    return entity::UnavailableDir{dir.id, dir.path, probe ? probe->remount : std::nullopt};
}

void emit_dirs_unavailable(const AppHandle& app, std::int64_t library_id,
                           const std::vector<entity::UnavailableDir>& dirs) noexcept {
    if (dirs.empty()) return;
    try {
        app.emit("library-dirs-unavailable",
                 entity::record::to_json(entity::LibraryDirsUnavailableEvent{library_id, dirs}));
    } catch (...) {
        // the window may be gone; the folders are checked again at the next scan
    }
}

}  // namespace tavrelo::service::library
