/*
 * Walks a folder tree with an explicit stack instead of recursion, and answers path questions from
 * the text alone. list_audio_files pops a folder, asks Visited whether it was read already, sorts
 * its entries into folders, audio files and leftovers, and pushes the subfolders back for later
 * turns. The path helpers touch no disk, and next_component is the cursor that path_lies_under
 * moves through both paths. The walk's state lives in locals, so nothing is remembered between
 * calls.
 */
#include "helper/files/reader.hpp"
#include "platform/files/file_replace.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>

#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "platform/files/posix_file.hpp"

namespace tavrelo::helper::files {

namespace {

using helper::string::ascii_iequals;

constexpr std::array<std::string_view, 11> kAudioExtensions{"mp3", "wav",  "aif",  "ogg",  "m4a", "aac",
                                                             "dsf", "dff",  "flac", "aiff", "opus"};
constexpr std::array<std::string_view, 2> kSkippedFolders{"System Volume Information", "$RECYCLE.BIN"};

bool is_skipped_folder(std::string_view name) noexcept {
    for (auto skipped : kSkippedFolders)
        if (ascii_iequals(name, skipped)) return true;
    return false;
}

std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// Folders are known by device and inode once stat can read them, by their
// path text otherwise.
struct Visited {
    // Both halves are needed, since an inode number is unique only within one device.
    std::set<std::pair<dev_t, ino_t>> ids;
    std::unordered_set<std::string> paths;

    // Answers false when the folder was seen before.
    bool insert(const std::string& folder) {
        // Ids compare the folder reached, not its spelling, so a link pointing back to an ancestor
        // is recognised and the walk does not loop.
        if (const auto st = platform::files::file_status(folder.c_str()))
            return ids.emplace(st->st_dev, st->st_ino).second;
        return paths.insert(folder).second;
    }
};

bool entry_is_folder(const std::string& path, unsigned char type) {
    // Some file systems leave the type out of directory entries, so the entry itself is looked up,
    // and a link goes on to the target check below. An entry that cannot be looked up counts as no
    // folder.
    if (type == DT_UNKNOWN) {
        const auto st = platform::files::link_status(path.c_str());
        if (!st) return false;
        if (S_ISDIR(st->st_mode)) return true;
        if (!S_ISLNK(st->st_mode)) return false;
        type = DT_LNK;
    }
    if (type == DT_DIR) return true;
    if (type != DT_LNK) return false;
    // A link is a folder when its target is one; a dangling link is a file.
    const auto st = platform::files::file_status(path.c_str());
    return st && S_ISDIR(st->st_mode);
}

}  // namespace

// `at` must start at zero or be what the previous call left. "/music//a" yields "music" with `at`
// 6, then "a" with `at` 9, then an empty view.
std::string_view next_component(std::string_view path, std::size_t& at) noexcept {
    while (at < path.size() && path[at] == '/') ++at;
    const std::size_t start = at;
    while (at < path.size() && path[at] != '/') ++at;
    return path.substr(start, at - start);
}

bool has_audio_extension(std::string_view name) noexcept {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    for (auto audio : kAudioExtensions)
        if (ascii_iequals(ext, audio)) return true;
    return false;
}

bool path_lies_under(std::string_view path, std::string_view folder) noexcept {
    const bool path_absolute = !path.empty() && path.front() == '/';
    const bool folder_absolute = !folder.empty() && folder.front() == '/';
    // next_component drops leading slashes, so without this "/a/b" would pass as lying under the
    // relative "a".
    if (path_absolute != folder_absolute) return false;
    // The folder's text, then a slash or nothing, is the common case (a
    // stored file under its library's folder) and settles it at once.
    if (!folder.empty() && path.starts_with(folder) &&
        (path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/'))
        return true;
    // Part by part without collecting them: validation asks this of every
    // stored file of a library.
    std::size_t in_path = 0, in_folder = 0;
    for (;;) {
        const auto folder_part = next_component(folder, in_folder);
        // The folder's parts ran out first, so all of them matched; "/" has none and holds every
        // absolute path.
        if (folder_part.empty()) return true;
        if (next_component(path, in_path) != folder_part) return false;
    }
}

std::string_view last_path_component(std::string_view path) noexcept {
    // memrchr, not rfind: loading a queue asks this of every entry.
    const auto* slash = static_cast<const char*>(::memrchr(path.data(), '/', path.size()));
    return slash == nullptr ? path : path.substr(static_cast<std::size_t>(slash - path.data()) + 1);
}

bool list_audio_files(const std::string& root, std::vector<std::string>& files,
                      std::vector<std::string>& unreadable, const ListingProgress& progress,
                      std::vector<std::string>* leftovers) {
    std::vector<std::string> pending{root};
    Visited visited;
    std::vector<std::string> subfolders;
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        if (!visited.insert(folder)) continue;

        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            // Kept before logging, which could overwrite errno.
            const int err = errno;
            LOG_WARN(kReaderLogTarget, "Impossible de lire le dir {}: {}", string::utf8_lossy(folder),
                     std::strerror(err));
            unreadable.push_back(std::move(folder));
            continue;
        }
        subfolders.clear();
        bool failed = false;
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart; the lookups made for the previous entry may have changed it, so it is cleared
            // before each read.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                failed = errno != 0;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string path = join(folder, name);
            if (entry_is_folder(path, entry->d_type)) {
                if (string::is_valid_utf8(name) && is_skipped_folder(name)) continue;
                subfolders.push_back(std::move(path));
            } else if (has_audio_extension(name)) {
                files.push_back(std::move(path));
                // `files` is appended to, so the number includes whatever the caller had put there
                // before.
                if (!progress(files.size())) {
                    ::closedir(dir);
                    return false;
                }
            } else if (leftovers && name.size() > platform::files::kTempSuffix.size() &&
                       name.ends_with(platform::files::kTempSuffix)) {
                leftovers->push_back(std::move(path));
            }
        }
        ::closedir(dir);
        if (failed) unreadable.push_back(folder);
        // Pushed in reverse because the stack is popped from its end: with a and b read in that
        // order, b goes in first and a, with all below it, is walked before b.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
    }
    return progress(files.size());
}

}  // namespace tavrelo::helper::files
