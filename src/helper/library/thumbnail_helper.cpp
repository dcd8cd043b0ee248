#include "helper/library/thumbnail_helper.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/vips/picture.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/system_info.hpp"
#include "helper/string/replace.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::helper::library {

namespace fs = std::filesystem;

namespace {

using tavrelo::helper::string::replace_all;

constexpr std::string_view kTarget = "tavrelo_lib::helper::library::thumbnail_helper";

// The jobs running now, which an exit waits for.
std::mutex running_mutex;
std::condition_variable running_changed;
int running_jobs = 0;

boost::asio::thread_pool& thumbnail_pool() {
    // Jobs still queued at exit are dropped, but one that is running is
    // waited for, up to a few seconds: left to run while the process exits,
    // it goes on inside libraries whose finalisers have begun (a first job
    // that opens libvips is loading its modules then, and their finalisers
    // freed what the loading thread still held). The pool is never destroyed,
    // so work handed to it from another exit handler is harmless.
    static auto* pool = [] {
        auto* made = new boost::asio::thread_pool(std::max(1u, platform::logical_processors() / 2));
        std::atexit([] {
            thumbnail_pool().stop();
            std::unique_lock lock(running_mutex);
            running_changed.wait_for(lock, std::chrono::seconds(5), [] { return running_jobs == 0; });
        });
        return made;
    }();
    return *pool;
}

template <typename Job>
void post_job(Job job) {
    boost::asio::post(thumbnail_pool(), [job = std::move(job)]() mutable {
        {
            std::lock_guard lock(running_mutex);
            ++running_jobs;
        }
        job();
        std::lock_guard lock(running_mutex);
        if (--running_jobs == 0) running_changed.notify_all();
    });
}

std::mutex pending_mutex;
std::set<std::string>& pending_targets() {
    static std::set<std::string> targets;
    return targets;
}

bool has_entry(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// `path` resolved through every link that exists, compared by component.
bool lies_inside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    const fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) return false;
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;
        if (pi == p.end() || *pi != *ri) return false;
    }
    return pi != p.end();
}

// `thumb` as a JPEG of quality 75, by a temporary file and a rename.
void save_thumbnail(_VipsImage* thumb, const fs::path& target) {
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = vips::encode_jpeg(thumb, 75);
    } catch (const vips::VipsError& e) {
        throw std::runtime_error(std::string("Erreur save resize: ") + e.what());
    }
    try {
        platform::files::replace_file(target, jpeg);
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("Erreur save resize: ") + e.code().message());
    }
}

// The thumbnail that `resize` answers, its failure as "Erreur resize: …".
template <class Resize>
vips::Image resized(Resize&& resize) {
    try {
        return resize();
    } catch (const vips::VipsError& e) {
        throw std::runtime_error(std::string("Erreur resize: ") + e.what());
    }
}

// The JPEG of `picture` resized to exactly w × h, written by a temporary
// file and a rename.
void write_fitted(_VipsImage* picture, std::uint32_t w, std::uint32_t h, const fs::path& target) {
    if (w == 0 || h == 0) throw std::runtime_error("Erreur resize: dimensions nulles");
    if (!helper::string::ascii_iends_with(target.string(), ".jpg") &&
        !helper::string::ascii_iends_with(target.string(), ".jpeg"))
        throw std::runtime_error("Erreur save resize: format inconnu pour " + target.string());
    // A portrait decoded at its 2x size is saved as it is.
    if (vips_image_get_width(picture) == static_cast<int>(w) && vips_image_get_height(picture) == static_cast<int>(h))
        return save_thumbnail(picture, target);
    const vips::Image thumb =
        resized([&] { return vips::thumbnail_image(picture, static_cast<int>(w), static_cast<int>(h)); });
    save_thumbnail(thumb.get(), target);
}

}  // namespace

fs::path covers_dir() { return files::app_data_dir() / "covers"; }
fs::path artist_images_dir() { return covers_dir() / "artists"; }

std::pair<std::uint32_t, std::uint32_t> thumbnail_sides(int width, int height, std::uint32_t size) {
    if (width <= 0 || height <= 0) return {0, 0};
    const double s = std::min(static_cast<double>(size) / width, static_cast<double>(size) / height);
    auto cut = [](double v) {
        constexpr double top = std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::uint32_t>(std::min(std::trunc(v), top));
    };
    return {cut(width * s), cut(height * s)};
}

void make_thumbnail(_VipsImage* picture, std::uint32_t size, const fs::path& target) {
    const auto [w, h] = thumbnail_sides(vips_image_get_width(picture), vips_image_get_height(picture), size);
    write_fitted(picture, w, h, target);
}

void rebuild_thumbnail_job(const std::string& target, const std::string& source, std::uint32_t size) {
    std::error_code ignored;
    fs::create_directories(fs::path(target).parent_path(), ignored);
    std::vector<std::uint8_t> bytes;
    vips::PictureInfo info;
    try {
        bytes = vips::read_file_bytes(source);
        info = vips::inspect_picture(bytes);
    } catch (const std::system_error& e) {
        LOG_WARN(kTarget, "[Thumbnail] Impossible d'ouvrir {}: {}", source, e.code().message());
        return;
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "[Thumbnail] Impossible d'ouvrir {}: {}", source, e.what());
        return;
    }
    try {
        // One size only: straight from the bytes, so that JPEG and WebP
        // shrink while they load.
        const auto [w, h] = thumbnail_sides(info.width, info.height, size);
        if (w == 0 || h == 0) throw std::runtime_error("Erreur resize: dimensions nulles");
        const vips::Image thumb =
            resized([&] { return vips::thumbnail_picture(bytes, static_cast<int>(w), static_cast<int>(h)); });
        save_thumbnail(thumb.get(), target);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "[Thumbnail] Erreur génération: {}", e.what());
    }
}

void portrait_thumbnail_job(const std::string& full, const std::string& path_1x, const std::string& path_2x) {
    vips::PictureInfo info;
    vips::Image picture;
    try {
        const auto bytes = vips::read_file_bytes(full);
        info = vips::inspect_picture(bytes);
        // One decoding for both sizes. A picture larger than the 2x is
        // decoded already fitted to it (JPEG and WebP shrink while they load,
        // the other formats stream through), and the 1x is made from that:
        // a full decoding of a large portrait would cost several times the
        // work and up to hundreds of MiB per pool thread.
        const auto [w2, h2] = thumbnail_sides(info.width, info.height, kThumbnail2x);
        const bool larger =
            w2 > 0 && h2 > 0 && (static_cast<int>(w2) < info.width || static_cast<int>(h2) < info.height);
        vips::Image opened = larger ? vips::thumbnail_picture(bytes, static_cast<int>(w2), static_cast<int>(h2))
                                    : vips::open_picture(bytes);
        // Decoded now, while its bytes are alive.
        _VipsImage* copy = vips_image_copy_memory(opened.get());
        if (!copy) vips::throw_error("image illisible");
        picture = vips::Image(copy);
    } catch (const std::system_error& e) {
        LOG_WARN(kTarget, "[Thumbnail] Impossible d'ouvrir {}: {}", full, e.code().message());
        return;
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "[Thumbnail] Impossible d'ouvrir {}: {}", full, e.what());
        return;
    }
    for (const auto& [target, size] : {std::pair{&path_1x, kThumbnail1x}, std::pair{&path_2x, kThumbnail2x}}) {
        std::error_code ignored;
        fs::create_directories(fs::path(*target).parent_path(), ignored);
        // The sides come from the source, whatever size it was decoded at.
        const auto [w, h] = thumbnail_sides(info.width, info.height, size);
        try {
            write_fitted(picture.get(), w, h, *target);
        } catch (const std::exception&) {
            // The other size is still made.
        }
    }
}

void queue_rebuild_thumbnail(std::string target, std::string source, std::uint32_t size) {
    {
        std::lock_guard lock(pending_mutex);
        if (!pending_targets().insert(target).second) return;
    }
    post_job([target = std::move(target), source = std::move(source), size] {
        try {
            rebuild_thumbnail_job(target, source, size);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "[Thumbnail] miniature non refaite ({}) : {}", target, e.what());
        }
        std::lock_guard lock(pending_mutex);
        pending_targets().erase(target);
    });
}

void queue_portrait_thumbnails(std::string full, std::string path_1x, std::string path_2x) {
    post_job([full = std::move(full), a = std::move(path_1x), b = std::move(path_2x)] {
        try {
            portrait_thumbnail_job(full, a, b);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "[Thumbnail] miniatures du portrait non faites ({}) : {}", full, e.what());
        }
    });
}

std::optional<std::string> regenerate_thumbnail(const std::string& path) {
    return regenerate_thumbnail(path, covers_dir());
}

std::optional<std::string> regenerate_thumbnail(const std::string& path, const fs::path& cache_root) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    if (has_entry(path)) return path;
    const std::string slashed = replace_all(path, "\\", "/");
    std::string marker;
    std::uint32_t size = 0;
    for (const auto& folder : kThumbnailFolders) {
        std::string candidate = "/" + std::string(folder.name) + "/";
        if (slashed.find(candidate) == std::string::npos) continue;
        marker = std::move(candidate);
        size = folder.size;
        break;
    }
    if (size == 0) return std::nullopt;
    const std::string full = replace_all(slashed, marker, "/full/");
    if (!has_entry(full)) return std::nullopt;
    // Only the cache's own folders receive thumbnails, wherever a path
    // handed in by the page points.
    if (!lies_inside(path, cache_root)) return std::nullopt;
    queue_rebuild_thumbnail(path, full, size);
    return full;
}

}  // namespace tavrelo::helper::library
