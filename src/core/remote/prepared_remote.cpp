#include "core/remote/prepared_remote.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <vector>
#include <mutex>
#include <stdexcept>

#include "core/audio_player/player.hpp"
#include "core/podcast/download_registry.hpp"
#include "helper/files/reader.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/ascii.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::core::remote {

namespace {

// The path's components joined by one "/": the key under which two
// spellings of the same path meet.
std::string path_key(const std::string& path) {
    std::string key;
    key.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !key.empty() && key.back() == '/') continue;
        key += c;
    }
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

using Entry = PreparedRemotes::Entry;

PreparedRemotes::Map& prepared() { return audio_player::the_player().prepared_remotes.map; }

constexpr std::size_t kRecentLimit = 3;

PreparedRemotes::RecentList& recent() { return audio_player::the_player().prepared_remotes.recent; }

std::optional<std::string> lower_extension(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension, and ".." needs its own test because
    // its last dot is at index 1. "song.FLAC" gives "flac", ".flac" gives none, and "song." gives
    // an empty text.
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!helper::string::is_valid_utf8(ext)) return std::nullopt;
    return helper::string::ascii_lower(ext);
}

}  // namespace

void register_prepared_remote(const std::string& remote_path, PreparedRemote entry) {
    std::string key = path_key(remote_path);
    std::lock_guard lock(prepared().mutex);
    // The entry keeps the path as it was given, because the key has lost its doubled slashes and
    // could not be shown to a visitor as the original.
    prepared().entries.insert_or_assign(std::move(key), Entry{remote_path, std::move(entry)});
}

void forget_prepared_remote(const std::string& remote_path) {
    std::string key = path_key(remote_path);
    std::lock_guard lock(prepared().mutex);
    prepared().entries.erase(key);
}

std::optional<PreparedRemote> lookup_prepared_remote(const std::string& path) {
    std::string key = path_key(path);
    std::lock_guard lock(prepared().mutex);
    auto it = prepared().entries.find(key);
    if (it == prepared().entries.end()) return std::nullopt;
    // Copied while the lock is held, so the caller's entry stays valid when another thread
    // replaces or erases the original.
    return it->second.prepared;
}

void register_prepared_track(const std::string& remote_path, const std::string& local_file) {
    std::string remote_key = path_key(remote_path);
    const std::string file_key = path_key(local_file);
    // The one place that holds both locks: the list's first, then the map's. Code that needs both
    // must take them in this order, or two threads could block each other.
    std::lock_guard list_lock(recent().mutex);
    auto& files = recent().files;
    // Removing an earlier mention first moves a file to the end instead of listing it twice. With
    // a, b, c listed, preparing b gives a, c, b; preparing d then gives c, b, d.
    std::erase_if(files, [&](const std::string& f) { return path_key(f) == file_key; });
    files.push_back(local_file);
    if (files.size() > kRecentLimit) files.erase(files.begin());
    std::lock_guard map_lock(prepared().mutex);
    prepared().entries.insert_or_assign(std::move(remote_key), Entry{remote_path, PreparedRemote{local_file, 0}});
}

std::vector<std::string> recently_prepared_files() {
    std::lock_guard lock(recent().mutex);
    return recent().files;
}

void for_each_prepared_remote(const std::function<void(const std::string&, const std::string&)>& visit) {
    std::lock_guard lock(prepared().mutex);
    for (const auto& [key, entry] : prepared().entries) visit(entry.remote_path, entry.prepared.local_path);
}

void forget_prepared_file(const std::string& local_file) {
    const std::string file_key = path_key(local_file);
    std::lock_guard lock(prepared().mutex);
    // The map is keyed by remote path, so finding a file means going through it all; several
    // remote paths may share one file, and all of them go.
    std::erase_if(prepared().entries,
                  [&](const auto& item) { return path_key(item.second.prepared.local_path) == file_key; });
}

std::vector<std::string> forget_prepared_under(const std::string& folder) {
    std::vector<std::string> files;
    std::lock_guard lock(prepared().mutex);
    std::erase_if(prepared().entries, [&](const auto& item) {
        if (!helper::files::path_lies_under(item.second.prepared.local_path, folder)) return false;
        // Noted before the entry is erased. A file named by two entries appears twice in the
        // answer, and the list of recent files is left to forget_recent_under.
        files.push_back(item.second.prepared.local_path);
        return true;
    });
    return files;
}

void forget_recent_under(const std::string& folder) {
    std::lock_guard lock(recent().mutex);
    std::erase_if(recent().files, [&](const std::string& f) { return helper::files::path_lies_under(f, folder); });
}

void touch_file(const std::string& path) noexcept {
    // A path with an embedded NUL would name another file at the system call.
    if (path.find('\0') != std::string::npos) return;
    // Without O_CREAT a missing file stays missing, and O_NONBLOCK keeps the open from waiting for
    // a reader if the path is a named pipe.
    const platform::files::UniqueFd fd = platform::files::open_file(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (!fd.valid()) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_NOW;
    (void)::futimens(fd.get(), times);
}

std::variant<NotRemote, OpenedRemote> open_prepared_remote_track(const std::string& path,
                                                                 std::shared_ptr<std::atomic<bool>> cancel) {
    if (path.size() < 9 || path.compare(0, 9, "remote://") != 0 || !helper::string::is_valid_utf8(path))
        return NotRemote{};
    // Works on a copy of the entry, so the registry is not locked while files are opened.
    auto entry = lookup_prepared_remote(path);
    if (!entry) throw std::runtime_error("morceau distant non préparé");
    OpenedRemote out;
    out.hint = lower_extension(entry->local_path);
    // A running download is asked for first, because its file is still growing and a plain reader
    // could meet the end too early. The cancel flag is handed only to this reader.
    if (auto download = podcast::open_active_download(entry->local_path, cancel)) {
        out.source = std::move(download->reader);
        out.downloading = true;
    } else {
        out.source = std::make_unique<helper::files::FileByteSource>(entry->local_path);
    }
    return out;
}

}  // namespace tavrelo::core::remote
