/*
 * Turns a picture file into a square JPEG avatar in one pass: the extension picks a format, the
 * content is checked against it, and the size is checked before the picture is resized, cropped,
 * converted and encoded. The loads through libvips are lazy: opening one reads little more than
 * the header, and the pixels flow when the JPEG is encoded, so a damaged picture may fail only
 * there. One file descriptor serves both the content check and the loads, which is why its
 * position matters. Nothing is written to disk until the encoded bytes are complete in memory, and
 * decoding failures are rethrown as AvatarError.
 */
#include "core/avatar/avatar_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vips/vips.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "helper/glib/handles.hpp"
#include "helper/string/unicode.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "helper/vips/picture.hpp"
#include "helper/vips/vips.hpp"
#include "helper/string/ascii.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::core::avatar {

namespace fs = std::filesystem;
using helper::vips::Image;

namespace {

enum class Format { Jpeg, Png, Gif, Webp, Tiff, Bmp };

// The loader text is a prefix because libvips has a class for each kind of input:
// "VipsForeignLoadPngSource" matches "VipsForeignLoadPng".
struct FormatInfo {
    Format format;
    std::string_view name;    // in messages
    std::string_view loader;  // the class name libvips's loader for its content begins with
};

// Expects the extension in lower case and without its dot, as import_avatar_image prepares it.
// Several spellings share one entry, and an unknown one gives nullopt.
std::optional<FormatInfo> format_of_extension(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return FormatInfo{Format::Jpeg, "JPEG", "VipsForeignLoadJpeg"};
    if (ext == "png" || ext == "apng") return FormatInfo{Format::Png, "PNG", "VipsForeignLoadPng"};
    if (ext == "gif") return FormatInfo{Format::Gif, "GIF", "VipsForeignLoadNsgif"};
    if (ext == "webp") return FormatInfo{Format::Webp, "WebP", "VipsForeignLoadWebp"};
    if (ext == "tif" || ext == "tiff") return FormatInfo{Format::Tiff, "TIFF", "VipsForeignLoadTiff"};
    // BMP goes to load_bmp, so its entry never takes part in the comparison of loader names.
    if (ext == "bmp") return FormatInfo{Format::Bmp, "BMP", ""};
    return std::nullopt;
}

[[noreturn]] void unreadable(std::string_view why) { throw AvatarError("image illisible : " + std::string(why)); }

// Turns the VipsError raised by throw_error into an AvatarError, so that libvips failures reach
// the caller with the same prefix as the other unreadable pictures.
[[noreturn]] void unreadable_vips() {
    try {
        helper::vips::throw_error("décodage impossible");
    } catch (const helper::vips::VipsError& e) {
        unreadable(e.what());
    }
}

std::string system_text(int err) { return std::strerror(err); }

// Holds the libvips source for the length of a call. `source` is initialised from `owned`, so the
// two members must stay declared in this order.
struct Source {
    helper::glib::Object<VipsSource> owned;
    VipsSource* source;
    explicit Source(int fd) : owned(vips_source_new_from_descriptor(fd)), source(owned.get()) {
        if (source == nullptr) unreadable_vips();
    }
};

// Works in 64 bits, since the product soon passes the range of int. At three bytes per pixel,
// 13000 × 13000 needs 507,000,000 bytes and passes, while 14000 × 14000 needs 588,000,000 and is
// refused; exactly the limit still passes.
void check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    if (width == 0 || height == 0) unreadable("image vide");
    if (width * height * bytes_per_pixel > kMaxDecodedBytes)
        unreadable("image trop grande (" + std::to_string(width) + " × " + std::to_string(height) +
                   "), plus de 512 Mio une fois décodée");
}

// Opens the content with the loader of its announced format, at 1/shrink
// of its size for JPEG.
Image load(const FormatInfo& info, int fd, int shrink) {
    // Probing and earlier loads move the descriptor's position, so each load starts by rewinding
    // it.
    if (::lseek(fd, 0, SEEK_SET) < 0) unreadable(system_text(errno));
    Source src(fd);
    VipsImage* out = nullptr;
    // Starts as a failure, so that a format without a libvips call below cannot pass for a loaded
    // picture.
    int rc = -1;
    switch (info.format) {
        // Sequential access promises one top-to-bottom read, which lets the decoder stream rows
        // instead of keeping the whole picture. A truncated file counts as an error rather than
        // being filled in. With autorotate off, width and height stay those of the stored pixels.
        case Format::Jpeg:
            rc = vips_jpegload_source(src.source, &out, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL,
                                      "fail_on", VIPS_FAIL_ON_TRUNCATED, "autorotate", FALSE, nullptr);
            break;
        case Format::Png:
            rc = vips_pngload_source(src.source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                     VIPS_FAIL_ON_TRUNCATED, nullptr);
            break;
        case Format::Gif:
            rc = vips_gifload_source(src.source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                     VIPS_FAIL_ON_TRUNCATED, nullptr);
            break;
        case Format::Webp:
            rc = vips_webpload_source(src.source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                      VIPS_FAIL_ON_TRUNCATED, nullptr);
            break;
        case Format::Tiff:
            rc = vips_tiffload_source(src.source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                      VIPS_FAIL_ON_TRUNCATED, nullptr);
            break;
        case Format::Bmp:
            break;
    }
    if (rc != 0) unreadable_vips();
    return Image(out);
}

// Reads the whole file and decodes it at once, unlike the lazy loaders. The check that the content
// really is a BMP is left to decode_bmp, whose BmpError becomes an AvatarError.
Image load_bmp(int fd) {
    std::vector<std::uint8_t> bytes;
    if (const int error = platform::files::read_to_end(fd, bytes); error != 0) unreadable(system_text(error));
    DecodedBmp bmp;
    try {
        bmp = decode_bmp(bytes);
    } catch (const helper::vips::BmpError& e) {
        unreadable(e.what());
    }
    // The copy is needed because bmp.pixels is freed when this function returns, while the image
    // is used long after.
    VipsImage* out = vips_image_new_from_memory_copy(bmp.pixels.data(), bmp.pixels.size(), bmp.width, bmp.height,
                                                     bmp.bands, VIPS_FORMAT_UCHAR);
    if (out == nullptr) unreadable_vips();
    return Image(out);
}

// Grey copied to three channels, deep or real samples brought to 8 bits,
// alpha dropped (not blended: the stored colours stay).
Image to_rgb8(Image in) {
    VipsImage* out = nullptr;
    // Alpha is the last band, so keeping all but one removes it: RGBA goes from 4 bands to 3, grey
    // with alpha from 2 to 1.
    if (vips_image_hasalpha(in.get())) {
        if (vips_extract_band(in.get(), &out, 0, "n", vips_image_get_bands(in.get()) - 1, nullptr) != 0)
            unreadable_vips();
        in = Image(out);
    }
    // Guessing checks the recorded interpretation against the bands and the sample format, so a
    // picture with a misleading tag is still converted from a plausible colour space.
    VipsInterpretation interpretation = vips_image_guess_interpretation(in.get());
    // Only 8-bit sRGB skips the conversion. Grey pictures get their three channels here, and
    // 16-bit ones are brought to the 8-bit scale.
    if (interpretation != VIPS_INTERPRETATION_sRGB || vips_image_get_format(in.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_colourspace(in.get(), &out, VIPS_INTERPRETATION_sRGB, "source_space", interpretation, nullptr) != 0)
            unreadable_vips();
        in = Image(out);
    }
    if (vips_image_get_format(in.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(in.get(), &out, nullptr) != 0) unreadable_vips();
        in = Image(out);
    }
    // Bands beyond the first three are dropped; with fewer than three the extraction fails and the
    // picture is refused.
    if (vips_image_get_bands(in.get()) != 3) {
        if (vips_extract_band(in.get(), &out, 0, "n", 3, nullptr) != 0) unreadable_vips();
        in = Image(out);
    }
    return in;
}

}  // namespace

// Both sizes must be above zero, which the caller has checked. For 4000 × 3000 and side 512 the
// factors are 0.128 and 0.1707; the larger gives 683 × 512, so left is (683 - 512) / 2 = 85 and
// top is 0. A small picture is enlarged the same way: 100 × 50 becomes 1024 × 512 with left at
// 256.
FillGeometry fill_geometry(int width, int height, int side) {
    const double factor = std::max(static_cast<double>(side) / width, static_cast<double>(side) / height);
    FillGeometry g;
    g.width = std::max(1, static_cast<int>(std::round(width * factor)));
    g.height = std::max(1, static_cast<int>(std::round(height * factor)));
    if (g.height > g.width)
        g.top = (g.height - side) / 2;
    else
        g.left = (g.width - side) / 2;
    // Keeps the corner inside the picture, since libvips rejects an area that starts at a negative
    // offset.
    g.left = std::max(0, g.left);
    g.top = std::max(0, g.top);
    return g;
}

// Checks run from cheap to costly: the file itself, its extension, its content, then its size. The
// order also decides which message the user gets when several would apply.
std::string import_avatar_image(const std::string& source, const fs::path& folder) {
    helper::vips::ensure_started();

    // 1. The decoder named by the extension; the content must match it.
    std::string ext = helper::string::ascii_lower(fs::path(source).extension().string());
    // extension() keeps the dot, so "photo.JPG" arrives here as ".jpg" and leaves as "jpg".
    if (!ext.empty()) ext.erase(0, 1);
    // Opened without waiting: a FIFO named like a picture would otherwise
    // hold the thread until a writer came; it is refused below.
    platform::files::UniqueFd file = platform::files::open_file(source.c_str(), O_RDONLY | O_NONBLOCK);
    if (!file.valid()) unreadable(system_text(errno));
    // The status is taken from the open descriptor, not the path, so the file checked is the one
    // read later.
    const auto st_status = platform::files::descriptor_status(file.get());
    if (!st_status) unreadable(system_text(errno));
    const struct stat& st = *st_status;
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) unreadable(system_text(EISDIR));
    if (!S_ISREG(st.st_mode)) unreadable("pas un fichier ordinaire");
    if (ext.empty()) unreadable("le nom du fichier n'a pas d'extension d'image");
    const std::optional<FormatInfo> info = format_of_extension(ext);
    if (!info) unreadable("format d'image non pris en charge : " + ext);

    Image image;
    if (info->format == Format::Bmp) {
        image = load_bmp(file.get());
    } else {
        Source probe(file.get());
        const char* detected = vips_foreign_find_load_source(probe.source);
        // A failed detection leaves text in libvips's error buffer, which would otherwise show up
        // in a later message.
        vips_error_clear();
        // A PNG renamed to .jpg is detected as a PNG, does not match the JPEG prefix and is
        // refused.
        if (detected == nullptr || !std::string_view(detected).starts_with(info->loader))
            unreadable("le contenu n'est pas une image " + std::string(info->name));
        image = load(*info, file.get(), 1);
    }

    // 2. The size its decoded form would need, from the header alone.
    const int width = vips_image_get_width(image.get());
    const int height = vips_image_get_height(image.get());
    check_decoded_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                       static_cast<std::uint64_t>(VIPS_IMAGE_SIZEOF_PEL(image.get())));

    // 4. Fill the square. A JPEG decodes at 1/2, 1/4 or 1/8 of its size
    // when that still covers the target, so that a camera picture never
    // lives whole in memory.
    const FillGeometry g = fill_geometry(width, height);
    if (info->format == Format::Jpeg) {
        int shrink = 1;
        // Tries the strongest reduction first and keeps the first that still covers the target.
        // For 4000 × 3000 the target is 683 × 512: 1/8 gives 500 × 375, too small, and 1/4 gives
        // 1000 × 750, which is taken.
        for (int s : {8, 4, 2})
            if (width / s >= g.width && height / s >= g.height) {
                shrink = s;
                break;
            }
        if (shrink > 1) image = load(*info, file.get(), shrink);
    }
    VipsImage* out = nullptr;
    // Read again because a reduced JPEG has new dimensions.
    const int loaded_w = vips_image_get_width(image.get());
    const int loaded_h = vips_image_get_height(image.get());
    if (loaded_w != g.width || loaded_h != g.height) {
        // Each axis has its own scale so that both land on the rounded target: from 1000 × 750
        // they are 0.683 and about 0.6827.
        const double hscale = static_cast<double>(g.width) / loaded_w;
        const double vscale = static_cast<double>(g.height) / loaded_h;
        if (vips_resize(image.get(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
            unreadable_vips();
        image = Image(out);
    }

    // 5. The centred window, cut back to the picture's edge.
    const int cut_w = std::min(kAvatarSide, vips_image_get_width(image.get()) - g.left);
    const int cut_h = std::min(kAvatarSide, vips_image_get_height(image.get()) - g.top);
    if (vips_extract_area(image.get(), &out, g.left, g.top, cut_w, cut_h, nullptr) != 0) unreadable_vips();
    image = Image(out);

    // 6. 8-bit RGB, then the whole pipeline runs into the JPEG in memory,
    // so that a picture that fails to decode leaves no file behind.
    image = to_rgb8(std::move(image));
    helper::glib::Memory jpeg;
    std::size_t jpeg_size = 0;
    // Stripping keeps the source's metadata out of the avatar.
    if (vips_jpegsave_buffer(image.get(), jpeg.out(), &jpeg_size, "Q", 90, "interlace", FALSE, "strip", TRUE,
                             "optimize_coding", FALSE, nullptr) != 0)
        unreadable_vips();
    std::vector<std::uint8_t> encoded;
    try {
        encoded = helper::vips::with_jfif_segment({static_cast<const std::uint8_t*>(jpeg.get()), jpeg_size});
    } catch (const helper::vips::VipsError& e) {
        unreadable(e.what());
    }

    // 7-10. The folder, a fresh name, the file.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw AvatarError(ec.message());
    const fs::path target = folder / (helper::uuid::new_uuid_v4() + ".jpg");
    platform::files::UniqueFd dest = platform::files::open_file(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!dest.valid()) throw AvatarError(system_text(errno));
    if (const int error = platform::files::write_fully(dest.get(), encoded.data(), encoded.size()); error != 0)
        throw AvatarError(system_text(error));
    // Some file systems report a failed write only on close, so its result counts as part of the
    // write.
    if (dest.close() != 0) throw AvatarError(system_text(errno));
    return helper::string::utf8_lossy(target.string());
}

}  // namespace tavrelo::core::avatar
