/*
 * Bounds the disk space of streamed tracks and clears what is kept for one server. The sweep lists
 * the whole cache tree, dropping abandoned partial files on the way, then deletes the oldest files
 * until the total fits the limit. The purge removes a server's offline and cache folders and stops
 * the downloads that write there. Both keep the registry of prepared tracks in step with the disk,
 * and both block the calling thread.
 */
#include "core/remote/stream_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "core/podcast/download_registry.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/remote/prepared_remote.hpp"
#include "core/remote/stream_plan.hpp"
#include "helper/files/reader.hpp"
#include "helper/log/log.hpp"
#include "helper/sort/list_orders.hpp"

namespace tavrelo::core::remote {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStreamTarget = "tavrelo_lib::core::subsonic::stream";

// One deletable file of the cache. Time and size come from a stat that does not follow links, so
// for a symbolic link they are those of the link itself.
struct CachedFile {
    std::int64_t written_ns = 0;
    std::uint64_t size = 0;
    std::string path;
};

// "part" after the last dot that is not the name's first character.
bool is_partial_name(std::string_view name) {
    // "a.mp3.part" is partial; the bare name ".part" has its dot at 0 and counts as an ordinary
    // file.
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "part";
}

// Every file of the tree (links counted as files), partial files handled on
// the way: those without a download are deleted, none is counted.
std::vector<CachedFile> list_cache(const fs::path& root, std::uint64_t& total) {
    std::vector<CachedFile> files;
    std::vector<std::string> folders{root.string()};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        const int dir_fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::string path = folder;
            path += '/';
            path += name;
            if (S_ISDIR(st.st_mode)) {
                // Queued rather than entered at once, so only one directory handle is open at a
                // time however deep the tree is.
                folders.push_back(std::move(path));
                continue;
            }
            if (is_partial_name(name)) {
                // Downloads are looked up by their final name, so the five bytes of ".part" come
                // off: "a.mp3.part" gives "a.mp3".
                const std::string final_path = path.substr(0, path.size() - 5);
                if (!podcast::find_active_download(final_path)) ::unlinkat(dir_fd, entry->d_name, 0);
                continue;
            }
            const std::int64_t written =
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            const auto size = static_cast<std::uint64_t>(st.st_size);
            total += size;
            files.push_back({written, size, std::move(path)});
        }
        ::closedir(dir);
    }
    return files;
}

// Two paths are taken as the same when each lies under the other.
bool same_path(const std::string& a, const std::string& b) {
    return helper::files::path_lies_under(a, b) && helper::files::path_lies_under(b, a);
}

}  // namespace

void sweep_stream_cache(const fs::path& folder, std::uint64_t limit) {
    const std::vector<std::string> protected_files = recently_prepared_files();
    std::uint64_t total = 0;
    std::vector<CachedFile> files = list_cache(folder, total);
    // Abandoned partial files are already gone at this point, even when the cache is within its
    // limit.
    if (total <= limit) return;
    helper::sort::order_oldest_first(files, [](const CachedFile& f) { return f.written_ns; });
    for (const CachedFile& file : files) {
        // With a limit of 100 and sizes 60, 50 and 20 from oldest to newest, the total of 130
        // drops to 70 after the first deletion and the loop ends. If the remaining files are
        // spared or cannot be deleted, the total stays above the limit.
        if (total <= limit) break;
        if (podcast::find_active_download(file.path)) continue;
        bool spared = false;
        for (const auto& kept : protected_files)
            if (same_path(kept, file.path)) spared = true;
        if (spared) continue;
        // unlink removes a symbolic link itself, never what it points at.
        if (::unlink(file.path.c_str()) != 0) continue;
        // Reached only after a successful unlink: a file that stays on disk keeps its registration
        // and its share of the total.
        forget_prepared_file(file.path);
        total -= file.size;
    }
}

void sweep_stream_cache() { sweep_stream_cache(podcast::servers_cache_dir()); }

void purge_server_caches(std::int64_t server_id) {
    const std::string id = std::to_string(server_id);
    const fs::path cache_folder = podcast::servers_cache_dir() / id;
    const fs::path offline_folder = servers_offline_dir() / id;
    std::error_code ignored;
    // remove_all deletes links as links: nothing outside the folder goes.
    fs::remove_all(offline_folder, ignored);
    // The returned list is what tells which downloads to stop, so it is taken before the folder is
    // deleted.
    const std::vector<std::string> files = forget_prepared_under(cache_folder.string());
    for (const auto& file : files)
        if (auto download = podcast::find_active_download(file)) download->request_stop();
    forget_recent_under(cache_folder.string());
    std::error_code ec;
    // A download asked to stop may still write into the folder while it is being removed, hence up
    // to ten tries. The nine pauses of 200 ms add up to at most 1.8 s of sleep.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        ec.clear();
        if (!fs::exists(fs::symlink_status(cache_folder, ec))) return;
        fs::remove_all(cache_folder, ec);
        if (!ec) return;
        if (attempt < 10) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    LOG_WARN(kStreamTarget, "☁️  Cache du serveur {} non effacé : {}", server_id, ec.message());
}

}  // namespace tavrelo::core::remote
