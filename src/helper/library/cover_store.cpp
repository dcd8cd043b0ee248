#include "helper/library/cover_store.hpp"

#include <openssl/evp.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "helper/string/unicode.hpp"

namespace tavrelo::helper::library {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kShrinkFrom = 600'000;
constexpr double kMaxPixels = 40'000'000.0;
constexpr int kMaxSide = 1500;

std::string md5_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool vips_ready() {
    static const bool ready = VIPS_INIT("tavrelo") == 0;
    return ready;
}

struct ImageRef {
    VipsImage* image = nullptr;
    ~ImageRef() {
        if (image) g_object_unref(image);
    }
};

// Writes `bytes` beside `target` and renames it into place, so that a reader
// never sees a half-written cover, also when two stores of the same bytes
// race (both renames give the same content).
void write_whole_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    static std::atomic<unsigned> counter{0};
    fs::path temp = target;
    temp += fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1));
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) throw std::system_error(errno, std::generic_category(), temp.string());
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int write_errno = errno;
    if (std::fclose(f) != 0 || !written) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::system_error(written ? errno : write_errno, std::generic_category(), target.string());
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::system_error(ec, target.string());
    }
}

}  // namespace

void ensure_cover_dir(const fs::path& dir) {
    fs::create_directories(dir);
    fs::create_directories(dir / "full");
}

std::optional<std::vector<std::uint8_t>> shrink_cover_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kShrinkFrom || !vips_ready()) return std::nullopt;
    // The header alone first: huge pictures are never decoded.
    ImageRef header{vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                               nullptr)};
    if (!header.image) {
        vips_error_clear();
        return std::nullopt;
    }
    const int width = vips_image_get_width(header.image);
    const int height = vips_image_get_height(header.image);
    if (width <= 0 || height <= 0 || static_cast<double>(width) * height > kMaxPixels) return std::nullopt;

    static std::mutex shrink_lock;
    std::lock_guard hold(shrink_lock);
    ImageRef full{vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr)};
    if (!full.image) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImage* current = full.image;
    ImageRef resized, srgb, rgb, narrowed;
    if (std::max(width, height) > kMaxSide) {
        const double ratio = std::min(static_cast<double>(kMaxSide) / width, static_cast<double>(kMaxSide) / height);
        const double new_w = std::max(1.0, std::round(width * ratio));
        const double new_h = std::max(1.0, std::round(height * ratio));
        if (vips_resize(current, &resized.image, new_w / width, "vscale", new_h / height, "kernel",
                        VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        current = resized.image;
    }
    if (vips_colourspace(current, &srgb.image, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    current = srgb.image;
    if (vips_image_get_bands(current) > 3) {
        // Alpha is dropped, not blended.
        if (vips_extract_band(current, &rgb.image, 0, "n", 3, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        current = rgb.image;
    }
    if (vips_cast_uchar(current, &narrowed.image, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    void* out = nullptr;
    std::size_t out_size = 0;
    if (vips_jpegsave_buffer(narrowed.image, &out, &out_size, "Q", 88, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> answer;
    if (out_size < bytes.size()) {
        const auto* data = static_cast<const std::uint8_t*>(out);
        answer.emplace(data, data + out_size);
    }
    g_free(out);
    return answer;
}

std::string store_album_cover(const fs::path& root, std::span<const std::uint8_t> bytes) {
    const fs::path dir = root / "albums";
    ensure_cover_dir(dir);
    const fs::path file = dir / "full" / (md5_hex(bytes) + ".jpg");
    std::error_code ec;
    if (fs::exists(file, ec)) return string::utf8_lossy(file.string());
    if (auto lighter = shrink_cover_bytes(bytes))
        write_whole_file(file, *lighter);
    else
        write_whole_file(file, bytes);
    return string::utf8_lossy(file.string());
}

}  // namespace tavrelo::helper::library
