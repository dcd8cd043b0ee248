#pragma once
// Media-server tracks prepared for playback: `remote://` paths whose track
// has been downloaded or copied to a local file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "helper/files/byte_source.hpp"

namespace tavrelo::core::remote {

struct PreparedRemote {
    std::string local_path;
    std::uint8_t flag = 0;
};

// The tracks prepared for playback and the files prepared last, a part of
// the player (`audio_player::Player::prepared_remotes`); the functions below
// reach the current player's.
struct PreparedRemotes {
    struct Entry {
        std::string remote_path;
        PreparedRemote prepared;
    };
    struct Map {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> entries;  // by path key
    };
    struct RecentList {
        std::mutex mutex;
        std::vector<std::string> files;  // oldest first
    };
    Map map;
    RecentList recent;
};

// Keys are compared as paths: component by component, so "a//b" and
// "a/b" name the same track. The newest registration of a key wins.
void register_prepared_remote(const std::string& remote_path, PreparedRemote entry);
void forget_prepared_remote(const std::string& remote_path);

// A copy of the entry of `path`, or none.
std::optional<PreparedRemote> lookup_prepared_remote(const std::string& path);

// Records the local file prepared for a `remote://` path: the file becomes
// the newest of the recently prepared files (at most three, each once,
// spared by the stream cache's clean-up) before the map names it, so no
// reader finds a file that the clean-up may still delete.
void register_prepared_track(const std::string& remote_path, const std::string& local_file);

// The recently prepared files, oldest first.
std::vector<std::string> recently_prepared_files();

// Calls `visit(remote path, local file)` for every entry, under the map's
// lock: `visit` must not call back into the registry.
void for_each_prepared_remote(const std::function<void(const std::string&, const std::string&)>& visit);

// Erases every entry whose local file is `local_file` (compared as paths).
void forget_prepared_file(const std::string& local_file);
// Erases every entry whose local file lies inside `folder` and answers those
// files.
std::vector<std::string> forget_prepared_under(const std::string& folder);
// Drops the recently prepared files that lie inside `folder`.
void forget_recent_under(const std::string& folder);

// Marks an existing file as written now (its access time is kept), so the
// clean-up that deletes the least recently written files first spares it.
// Never creates or truncates; every error is ignored.
void touch_file(const std::string& path) noexcept;

struct NotRemote {};
struct OpenedRemote {
    std::unique_ptr<helper::files::ByteSource> source;
    std::optional<std::string> hint;  // the local copy's extension, lower case
    bool downloading = false;         // read through the growing-file reader
};

// NotRemote for a text that is not valid UTF-8, shorter than 9 bytes or not
// beginning with "remote://"; otherwise a source over the local copy (the
// growing-file reader while it downloads). Throws std::runtime_error
// "morceau distant non préparé" when no copy is known, and the open error
// when the copy cannot be opened.
std::variant<NotRemote, OpenedRemote> open_prepared_remote_track(const std::string& path,
                                                                 std::shared_ptr<std::atomic<bool>> cancel = nullptr);

}  // namespace tavrelo::core::remote
