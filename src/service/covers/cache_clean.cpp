/*
 * Removes cached pictures that no stored path names and shrinks full-size ones that are still
 * named. clean_image_cache reads the references first, refuses an empty set, then hands the keys
 * and an age limit to clean_cover_files. Stored paths and files on disk are compared by
 * lower-cased file name alone, so the folder in a stored path plays no part. A file that cannot be
 * read, measured or removed is passed over and left out of the report.
 */
#include "service/covers/cache_clean.hpp"

#include <stdexcept>
#include <system_error>

#include "helper/database/sqlite.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/string/unicode.hpp"
#include "helper/vips/picture.hpp"
#include "platform/files/atomic_file.hpp"
#include "repository/library/cover_repository.hpp"

namespace tavrelo::service::covers {

namespace fs = std::filesystem;

// Takes the last path component after turning backslashes into slashes and dropping trailing ones:
// "covers\full\Ab1.JPG" gives "ab1.jpg". A path that comes down to nothing, "." or ".." names no
// file.
std::optional<std::string> reference_key(std::string_view stored) {
    std::string path(stored);
    for (auto& c : path)
        if (c == '\\') c = '/';
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    if (name == "." ) return std::nullopt;
    return helper::string::to_lower_full(helper::string::utf8_lossy(name));
}

std::unordered_set<std::string> read_reference_keys(helper::database::Pool& pool) {
    std::unordered_set<std::string> keys;
    try {
        repository::library::for_each_stored_picture(pool, [&keys](const std::string& value) {
            if (auto key = reference_key(value)) keys.insert(std::move(*key));
        });
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("DB error: ") + e.what());
    }
    return keys;
}

entity::ImageCacheCleanReport clean_cover_files(const fs::path& root, const std::unordered_set<std::string>& keys,
                                                fs::file_time_type limit) {
    entity::ImageCacheCleanReport report;
    for (const char* family : {"albums", "artists"})
        for (const std::string_view size : helper::library::kCoverSizeFolders) {
            const fs::path folder = root / family / size;
            std::error_code ec;
            fs::directory_iterator it(folder, ec);
            if (ec) continue;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                const auto& entry = *it;
                std::error_code entry_ec;
                // Links are never followed nor removed: only the cache's own files.
                if (entry.symlink_status(entry_ec).type() != fs::file_type::regular || entry_ec) continue;
                const auto written = entry.last_write_time(entry_ec);
                // A fresh file may have no row yet: fetch_one, for one, stores the cover before it
                // writes its path to the database.
                if (entry_ec || written > limit) continue;
                const auto length = entry.file_size(entry_ec);
                if (entry_ec) continue;
                // Must follow the same conversion as reference_key, or a referenced file would
                // look unused and be removed.
                const auto name = helper::string::to_lower_full(helper::string::utf8_lossy(entry.path().filename().string()));
                if (keys.contains(name)) {
                    // One key keeps the same name in every size folder, but just the full-size
                    // copy is made lighter.
                    if (size != "full") continue;
                    std::vector<std::uint8_t> bytes;
                    try {
                        bytes = helper::vips::read_file_bytes(entry.path());
                    } catch (const std::exception&) {
                        // an unreadable cover is left as it is; the clean goes on with the others
                        continue;
                    }
                    auto lighter = helper::library::shrink_cover_bytes(bytes);
                    if (!lighter) continue;
                    try {
                        platform::files::replace_file(entry.path(), *lighter);
                    } catch (const std::exception&) {
                        // a cover that cannot be replaced keeps its larger copy
                        continue;
                    }
                    ++report.alleges;
                    // Both sizes are unsigned, so this relies on the new bytes being fewer than
                    // the old ones.
                    report.liberes += bytes.size() - lighter->size();
                } else if (fs::remove(entry.path(), entry_ec) && !entry_ec) {
                    ++report.supprimes;
                    report.liberes += length;
                }
            }
        }
    return report;
}

entity::ImageCacheCleanReport clean_image_cache(helper::database::Pool& pool, const fs::path& root) {
    const auto keys = read_reference_keys(pool);
    // Without keys every file past the age limit would count as unreferenced and go.
    if (keys.empty()) throw std::runtime_error("Aucune image référencée : nettoyage annulé par prudence");
    return clean_cover_files(root, keys, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace tavrelo::service::covers
