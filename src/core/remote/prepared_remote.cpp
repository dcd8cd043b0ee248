#include "core/remote/prepared_remote.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

#include "core/podcast/download_registry.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::remote {

namespace {

struct Map {
    std::mutex mutex;
    std::map<std::string, PreparedRemote> entries;
};

Map& prepared() {
    static Map m;
    return m;
}

std::optional<std::string> lower_extension(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!helper::string::is_valid_utf8(ext)) return std::nullopt;
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

void register_prepared_remote(const std::string& remote_path, PreparedRemote entry) {
    std::lock_guard lock(prepared().mutex);
    prepared().entries[remote_path] = std::move(entry);
}

void forget_prepared_remote(const std::string& remote_path) {
    std::lock_guard lock(prepared().mutex);
    prepared().entries.erase(remote_path);
}

std::optional<PreparedRemote> lookup_prepared_remote(const std::string& path) {
    std::lock_guard lock(prepared().mutex);
    auto it = prepared().entries.find(path);
    if (it == prepared().entries.end()) return std::nullopt;
    return it->second;
}

std::variant<NotRemote, OpenedRemote> open_prepared_remote_track(const std::string& path,
                                                                 std::shared_ptr<std::atomic<bool>> cancel) {
    if (path.size() < 9 || path.compare(0, 9, "remote://") != 0 || !helper::string::is_valid_utf8(path))
        return NotRemote{};
    auto entry = lookup_prepared_remote(path);
    if (!entry) throw std::runtime_error("morceau distant non préparé");
    OpenedRemote out;
    out.hint = lower_extension(entry->local_path);
    if (auto download = podcast::open_active_download(entry->local_path, cancel)) {
        out.source = std::move(download->reader);
        out.downloading = true;
    } else {
        out.source = std::make_unique<helper::files::FileByteSource>(entry->local_path);
    }
    return out;
}

}  // namespace tavrelo::core::remote
