#include "helper/vips/picture.hpp"

#include <vips/vips.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/avatar/avatar_image.hpp"

namespace tavrelo::helper::vips {

namespace {

bool is_bmp(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 26 && bytes[0] == 'B' && bytes[1] == 'M';
}

std::int32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

// The loaders an outside picture may reach; every other one (SVG, PDF,
// HEIF, JPEG 2000, FITS, the ImageMagick bridge …) is refused.
bool allowed_loader(const char* name) {
    if (!name) return false;
    for (const char* prefix : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                               "VipsForeignLoadGif", "VipsForeignLoadNsgif", "VipsForeignLoadTiff"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

void check_size(double width, double height, double bands, double sample_bytes) {
    if (width <= 0 || height <= 0) throw VipsError("image invalide : dimensions nulles");
    if (width * height * bands * sample_bytes > static_cast<double>(kMaxDecodedBytes))
        throw VipsError(fmt::format("image trop grande : {} × {}", width, height));
}

Image open_bmp(std::span<const std::uint8_t> bytes, PictureInfo& info) {
    const std::int32_t width = le32(bytes, 18);
    const std::int32_t height = le32(bytes, 22);
    check_size(width, height < 0 ? -static_cast<double>(height) : height, 4, 1);
    core::avatar::DecodedBmp bmp;
    try {
        bmp = core::avatar::decode_bmp(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } catch (const std::exception& e) {
        throw VipsError(std::string("image invalide : ") + e.what());
    }
    VipsImage* image = vips_image_new_from_memory_copy(bmp.pixels.data(), bmp.pixels.size(), bmp.width, bmp.height,
                                                       bmp.bands, VIPS_FORMAT_UCHAR);
    if (!image) throw_error("image invalide");
    info = {bmp.width, bmp.height, true};
    return Image(image);
}

}  // namespace

PictureInfo inspect_picture(std::span<const std::uint8_t> bytes) {
    PictureInfo info;
    open_picture(bytes, &info);
    return info;
}

Image open_picture(std::span<const std::uint8_t> bytes, PictureInfo* info_out) {
    ensure_started();
    PictureInfo info;
    if (is_bmp(bytes)) {
        Image image = open_bmp(bytes, info);
        if (info_out) *info_out = info;
        return image;
    }
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    vips_error_clear();
    if (!allowed_loader(loader)) throw VipsError("format d'image non pris en charge");
    VipsImage* raw = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                nullptr);
    if (!raw) throw_error("image illisible");
    Image image(raw);
    check_size(vips_image_get_width(raw), vips_image_get_height(raw), vips_image_get_bands(raw),
               static_cast<double>(vips_format_sizeof(vips_image_get_format(raw))));
    info = {vips_image_get_width(raw), vips_image_get_height(raw), false};
    if (info_out) *info_out = info;
    return image;
}

Image thumbnail_image(_VipsImage* image, int width, int height) {
    VipsImage* out = nullptr;
    if (vips_thumbnail_image(image, &out, width, "height", height, "size", VIPS_SIZE_FORCE, "no_rotate", TRUE,
                             nullptr) != 0)
        throw_error("redimensionnement impossible");
    return Image(out);
}

Image thumbnail_picture(std::span<const std::uint8_t> bytes, int width, int height) {
    PictureInfo info;
    Image opened = open_picture(bytes, &info);
    if (info.bmp) return thumbnail_image(opened.get(), width, height);
    opened = Image();
    // From the buffer, so that JPEG and WebP shrink while they load.
    VipsImage* out = nullptr;
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &out, width, "height", height,
                              "size", VIPS_SIZE_FORCE, "no_rotate", TRUE, nullptr) != 0)
        throw_error("redimensionnement impossible");
    return Image(out);
}

Image to_rgb8(_VipsImage* image) {
    VipsImage* srgb = nullptr;
    if (vips_colourspace(image, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) throw_error("conversion sRGB");
    Image current(srgb);
    if (vips_image_get_bands(current.get()) > 3) {
        VipsImage* rgb = nullptr;
        if (vips_extract_band(current.get(), &rgb, 0, "n", 3, nullptr) != 0) throw_error("conversion RGB");
        current = Image(rgb);
    }
    if (vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
        VipsImage* narrowed = nullptr;
        if (vips_cast_uchar(current.get(), &narrowed, nullptr) != 0) throw_error("conversion 8 bits");
        current = Image(narrowed);
    }
    return current;
}

std::vector<std::uint8_t> encode_jpeg(_VipsImage* image, int quality) {
    Image rgb = to_rgb8(image);
    void* out = nullptr;
    std::size_t size = 0;
    if (vips_jpegsave_buffer(rgb.get(), &out, &size, "Q", quality, "strip", TRUE, nullptr) != 0)
        throw_error("encodage JPEG");
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + size);
    g_free(out);
    return bytes;
}

std::vector<std::uint8_t> with_jfif_segment(std::span<const std::uint8_t> jpeg) {
    static constexpr std::uint8_t kApp0[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                             0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw VipsError("encodage JPEG invalide");
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) return {jpeg.begin(), jpeg.end()};
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + sizeof kApp0);
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), std::begin(kApp0), std::end(kApp0));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::system_error(errno, std::generic_category());
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) throw std::system_error(error, std::generic_category());
    return bytes;
}

}  // namespace tavrelo::helper::vips
