#include "helper/vips/vips.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/system_info.hpp"

namespace tavrelo::helper::vips {

void ensure_started() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("tavrelo") != 0) throw_error("libvips ne démarre pas");
        vips_block_untrusted_set(TRUE);
        // Every import reads its file anew: a cached decode of a path could
        // be a picture that has since changed on disk.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        // Thumbnails run on a pool of half the processors, each job with a
        // pipeline of its own. libvips gives every pipeline as many workers
        // as there are processors, so the pool alone ran four times as many
        // threads as cores and spent about a third more processor time on
        // the same pictures. Pool threads × workers now stay within the
        // cores; a VIPS_CONCURRENCY of the user's is kept.
        if (!std::getenv("VIPS_CONCURRENCY")) {
            const unsigned cores = std::max(1u, platform::logical_processors());
            vips_concurrency_set(static_cast<int>(std::max(1u, cores / std::max(1u, cores / 2))));
        }
    });
}

void throw_error(std::string_view what) {
    std::string message = vips_error_buffer();
    vips_error_clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (message.empty()) message = std::string(what);
    throw VipsError(message);
}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        if (image_) g_object_unref(image_);  // the handle type's own release
        image_ = std::exchange(other.image_, nullptr);
    }
    return *this;
}

Image::~Image() {
    if (image_) g_object_unref(image_);
}

}  // namespace tavrelo::helper::vips
