/*
 * Makes a small blurred JPEG of a cover and keeps it on disk, named after the request. A request
 * is checked, turned into a key and looked up by the key's MD5; a hit returns at once without
 * touching the source. On a miss the picture is decoded at a reduced size where possible, fitted
 * into the square, copied out as plain RGB bytes, adjusted and blurred, then encoded. The result
 * is written under a temporary name and renamed, so the final name never shows a half-written
 * file.
 */
#include "helper/library/blurred_cover.hpp"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "helper/glib/handles.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/string/md5.hpp"
#include "helper/string/unicode.hpp"
#include "helper/vips/picture.hpp"
#include "helper/string/replace.hpp"

namespace tavrelo::helper::library {

namespace fs = std::filesystem;

namespace {

using tavrelo::helper::string::replace_all;

// The longer side of the result; the other side follows the picture's proportions.
constexpr int kSide = 64;

// For a system error only the code's message is kept, without the context that what() may put
// before it.
std::string error_text(const std::exception& e) {
    if (auto* s = dynamic_cast<const std::system_error*>(&e)) return s->code().message();
    return e.what();
}

// A JPEG decodes at 1/2, 1/4 or 1/8 of its sides by averaging in the
// transform itself, and a WebP scales while it decodes: a full-size cover
// that has no 1x thumbnail yet is then never decoded whole for 64 pixels.
// The largest such step that still leaves both sides at least w × h; none
// for other formats, when no step fits, or when the loader refuses.
vips::Image open_reduced(std::span<const std::uint8_t> bytes, const vips::PictureInfo& info, int w, int h) {
    // Doubles the step while the next one still fits, rounding sides up. For 300 × 300 and a
    // target of 64, halves give 150 and quarters 75, but eighths give 38, so the step is 4.
    int shrink = 1;
    while (shrink < 8 && (info.width + 2 * shrink - 1) / (2 * shrink) >= w &&
           (info.height + 2 * shrink - 1) / (2 * shrink) >= h)
        shrink *= 2;
    if (shrink == 1) return {};
    // Only the loader's name is wanted here. The error buffer is cleared so that a failed search
    // leaves no text behind for a later, unrelated message.
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    vips_error_clear();
    if (!loader) return {};
    // The loaders take a non-const pointer and do not copy the data. With sequential access pixels
    // are decoded on demand, so `bytes` must outlive the returned image.
    void* data = const_cast<std::uint8_t*>(bytes.data());
    VipsImage* out = nullptr;
    int failed = -1;
    if (std::string_view(loader) == "VipsForeignLoadJpegBuffer")
        failed = vips_jpegload_buffer(data, bytes.size(), &out, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL,
                                      nullptr);
    else if (std::string_view(loader) == "VipsForeignLoadWebpBuffer")
        failed = vips_webpload_buffer(data, bytes.size(), &out, "scale", 1.0 / shrink, "access",
                                      VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (failed != 0) {
        vips_error_clear();
        return {};
    }
    return vips::Image(out);
}

}  // namespace

// Values that agree to two decimals share one file: saturations 1.001 and 1.004 both give "1.00".
// The path enters as the caller wrote it, so two spellings of one path give two keys.
std::string blurred_cover_key(const std::string& path, float saturation, float flou) {
    return fmt::format("{}|{:.2f}|{:.2f}", path, saturation, flou);
}

// Setting the lowest bit makes the length odd, which gives the kernel a centre pixel. σ 0.8 gives
// 3; σ 1 gives 4.33, cut to 4 and raised to 5.
int blur_kernel_length(double sigma) {
    const double length = std::max(2.0 * ((sigma - 0.8) / 0.3 + 1.0) + 1.0, 3.0);
    return static_cast<int>(length) | 1;
}

// `rgb` must hold width × height × 3 bytes without row padding, and `sigma` must not be 0, as the
// kernel divides by its square.
void adjust_and_blur(unsigned char* rgb, int width, int height, double saturation, double sigma) {
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<float> plane(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        const double r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        // Each channel moves away from or towards this brightness: saturation 0 gives grey, 1
        // changes nothing. At 2 the pixel (200, 100, 50) has y = 117.65 and becomes 282, 82 and
        // -18, clamped to 255, 82 and 0.
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        for (int c = 0; c < 3; ++c) {
            const double v = std::round((rgb[i * 3 + c] - y) * saturation + y);
            plane[i * 3 + c] = static_cast<float>(std::clamp(v, 0.0, 255.0));
        }
    }
    const int length = blur_kernel_length(sigma);
    const int half = length / 2;
    std::vector<float> kernel(length);
    double sum = 0;
    for (int k = 0; k < length; ++k) {
        const double x = k - half;
        kernel[k] = static_cast<float>(std::exp(-(x * x) / (2 * sigma * sigma)));
        sum += kernel[k];
    }
    // Weights that add up to 1 leave an even area as bright as it was. For σ 0.8 they are about
    // 0.24, 0.52 and 0.24.
    for (auto& k : kernel) k = static_cast<float>(k / sum);

    // The row pass writes here and the column pass reads from here, so neither ever reads a pixel
    // it has already blurred. Values stay float between the two and are rounded once, at the end.
    std::vector<float> pass(plane.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                float acc = 0;
                for (int k = 0; k < length; ++k) {
                    const int xx = std::clamp(x + k - half, 0, width - 1);
                    acc += kernel[k] * plane[(static_cast<size_t>(y) * width + xx) * 3 + c];
                }
                pass[(static_cast<size_t>(y) * width + x) * 3 + c] = acc;
            }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                float acc = 0;
                for (int k = 0; k < length; ++k) {
                    const int yy = std::clamp(y + k - half, 0, height - 1);
                    acc += kernel[k] * pass[(static_cast<size_t>(yy) * width + x) * 3 + c];
                }
                rgb[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<unsigned char>(std::clamp(std::lround(acc), 0L, 255L));
            }
}

std::string blurred_cover_path(const std::string& path, float saturation, float flou) {
    return blurred_cover_path(path, saturation, flou, covers_dir() / "flou");
}

std::string blurred_cover_path(const std::string& path, float saturation, float flou, const fs::path& dir) {
    // Zero is allowed and handled before the blur; negative, non-finite and subnormal values are
    // refused.
    if (!std::isfinite(flou) || flou < 0 || (flou > 0 && flou < FLT_MIN)) throw std::invalid_argument("flou invalide");
    if (!std::isfinite(saturation)) throw std::invalid_argument("saturation invalide");
    // A NUL would cut the name short wherever it is passed on as a C string.
    if (path.find('\0') != std::string::npos) throw std::invalid_argument("chemin invalide");
    const std::string digest = string::md5_hex(blurred_cover_key(path, saturation, flou));
    const fs::path file = dir / (digest + ".jpg");
    std::error_code ec;
    // An error while looking counts as a miss, and the picture is made again.
    if (fs::exists(file, ec)) return string::utf8_lossy(file.string());

    std::string source = path;
    // The 1x thumbnail is a cheaper source when it exists: "covers/full/a.jpg" is looked up as
    // "covers/1x/a.jpg". The slashes are changed for this lookup only; otherwise the path is
    // opened as given, and the key does not depend on the choice.
    const std::string slashed = replace_all(path, "\\", "/");
    if (slashed.find("/full/") != std::string::npos) {
        const std::string thumb = replace_all(slashed, "/full/", "/1x/");
        if (fs::exists(thumb, ec)) source = thumb;
    }

    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    try {
        const auto bytes = vips::read_file_bytes(source);
        vips::PictureInfo info;
        vips::Image picture = vips::open_picture(bytes, &info);
        // The smaller ratio makes both sides fit: 1000 × 500 gives 0.064 and so 64 × 32. Smaller
        // pictures are enlarged. The floor of 1 keeps a very thin picture from losing a side.
        const double ratio = std::min(static_cast<double>(kSide) / info.width, static_cast<double>(kSide) / info.height);
        width = static_cast<int>(std::max(1.0, std::round(info.width * ratio)));
        height = static_cast<int>(std::max(1.0, std::round(info.height * ratio)));
        if (!info.bmp)
            if (vips::Image reduced = open_reduced(bytes, info, width, height)) picture = std::move(reduced);
        // The scale must come from the size really decoded, not from `info`. 1000 × 500 read at
        // 1/8 is 125 × 63, so the factors are 0.512 across and about 0.508 down.
        const double decoded_w = vips_image_get_width(picture.get());
        const double decoded_h = vips_image_get_height(picture.get());
        VipsImage* resized = nullptr;
        if (vips_resize(picture.get(), &resized, width / decoded_w, "vscale", height / decoded_h, "kernel",
                        VIPS_KERNEL_LINEAR, nullptr) != 0)
            vips::throw_error("redimensionnement impossible");
        vips::Image small = vips::to_rgb8(vips::Image(resized).get());
        size_t size = 0;
        const helper::glib::Memory memory(vips_image_write_to_memory(small.get(), &size));
        if (!memory) vips::throw_error("décodage impossible");
        // Read back from the image, so that the sides match the buffer just written.
        width = vips_image_get_width(small.get());
        height = vips_image_get_height(small.get());
        const auto* data = static_cast<const unsigned char*>(memory.get());
        pixels.assign(data, data + size);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("ouverture de {}: {}", source, error_text(e)));
    }

    // A blur of 0 still gets the smallest kernel, three pixels wide, and avoids a division by
    // zero.
    adjust_and_blur(pixels.data(), width, height, saturation, flou == 0.0F ? 0.8 : flou);

    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error(fmt::format("création de {}: {}", dir.string(), ec.message()));
    std::vector<std::uint8_t> jpeg;
    {
        VipsImage* out = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
        if (!out) vips::throw_error("image invalide");
        vips::Image image(out);
        jpeg = vips::encode_jpeg(image.get(), 75);
    }
    // A name of its own per writer: two requests for one key never mix.
    static std::atomic<unsigned> counter{0};
    // The process id separates processes and the counter separates threads. Being in the same
    // folder keeps the rename within one file system.
    const fs::path temp = dir / fmt::format("{}.{}.{}.tmp", digest, ::getpid(), counter.fetch_add(1));
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    // Saved now, because fclose may overwrite errno.
    int error = errno;
    // Buffered data may fail to reach the disk only at closing, so that counts as a failed write.
    // An earlier error is kept.
    if (f && std::fclose(f) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        fs::remove(temp, ec);
        throw std::runtime_error(
            fmt::format("écriture de {}: {}", temp.string(), std::error_code(error, std::generic_category()).message()));
    }
    fs::rename(temp, file, ec);
    if (ec) {
        // A second code, so that the clean-up does not overwrite the reason for the failed rename.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::runtime_error(fmt::format("renommage de {}: {}", file.string(), ec.message()));
    }
    return string::utf8_lossy(file.string());
}

}  // namespace tavrelo::helper::library
