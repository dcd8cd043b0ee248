/*
 * Opens picture bytes as libvips images under a decoded-size limit, and thumbnails or re-encodes
 * them. inspect_picture, decode_whole_picture and thumbnail_picture all go through open_picture,
 * which sends BMP and icon bitmaps to decode_bmp and other formats to a short list of libvips
 * loaders. Images from those loaders read the caller's bytes on demand, so the bytes must outlive
 * them; bitmap pixels are decoded at once and copied. PictureInfo::bmp carries that difference to
 * thumbnail_picture. Errors of decode_bmp are turned into VipsError by the two functions that wrap
 * it here.
 */
#include "helper/vips/picture.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "helper/files/bounded_read.hpp"
#include "helper/glib/handles.hpp"

namespace tavrelo::helper::vips {

namespace {

// 26 bytes reach the end of the height field, which open_bmp reads before decode_bmp makes its own
// check for 54 bytes.
bool is_bmp(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 26 && bytes[0] == 'B' && bytes[1] == 'M';
}

// The caller must make sure that at + 3 is inside the span. The result is signed because BMP
// heights may be negative (FF FF FF FF gives -1); callers that want sizes or offsets cast it back
// to unsigned. The top byte is widened to unsigned first, since shifting it as an int could reach
// the sign bit.
std::int32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

// The loaders an outside picture may reach; every other one (SVG, PDF,
// HEIF, JPEG 2000, FITS, the ImageMagick bridge …) is refused.
bool allowed_loader(const char* name) {
    if (!name) return false;
    // Prefixes cover the variants of one loader, such as VipsForeignLoadJpegBuffer. The comparison
    // heeds case.
    for (const char* prefix : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                               "VipsForeignLoadGif", "VipsForeignLoadNsgif", "VipsForeignLoadTiff"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// The product is taken in doubles so that huge declared dimensions cannot wrap round to a small
// number. With the 512 MiB limit, 12000 × 12000 at 3 bytes a pixel (432,000,000) passes and at 4
// bytes (576,000,000) is refused.
void check_size(double width, double height, double bands, double sample_bytes) {
    if (width <= 0 || height <= 0) throw VipsError("image invalide : dimensions nulles");
    if (width * height * bands * sample_bytes > static_cast<double>(kMaxDecodedBytes))
        throw VipsError(fmt::format("image trop grande : {} × {}", width, height));
}

Image open_bmp(std::span<const std::uint8_t> bytes, PictureInfo& info) {
    const std::int32_t width = le32(bytes, 18);
    const std::int32_t height = le32(bytes, 22);
    // The declared size is checked before the bytes are copied and decoded. Four bands are assumed
    // because the real count is not known yet, so this is stricter than decode_bmp's own check. A
    // negative height means rows stored top first; it is negated as a double because INT32_MIN has
    // no positive int32_t.
    check_size(width, height < 0 ? -static_cast<double>(height) : height, 4, 1);
    DecodedBmp bmp;
    try {
        bmp = decode_bmp(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } catch (const std::exception& e) {
        throw VipsError(std::string("image invalide : ") + e.what());
    }
    // A copy, since bmp.pixels is destroyed when this function returns.
    VipsImage* image = vips_image_new_from_memory_copy(bmp.pixels.data(), bmp.pixels.size(), bmp.width, bmp.height,
                                                       bmp.bands, VIPS_FORMAT_UCHAR);
    if (!image) throw_error("image invalide");
    info = {bmp.width, bmp.height, true};
    return Image(image);
}


std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

bool is_png(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

// An icon file: reserved 0, type 1, at least one image.
bool is_ico(std::span<const std::uint8_t> bytes) {
    // 22 bytes are the 6-byte header and one 16-byte directory entry.
    return bytes.size() >= 22 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0 &&
           le16(bytes, 4) > 0;
}

// The largest image of the icon (then the deepest), as its own bytes.
std::span<const std::uint8_t> largest_icon_image(std::span<const std::uint8_t> bytes) {
    const std::size_t count = le16(bytes, 4);
    if (6 + 16 * count > bytes.size()) throw VipsError("image invalide : ICO tronqué");
    std::span<const std::uint8_t> best;
    std::uint64_t best_rank = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 16 * i;
        // One byte cannot hold 256, so the format writes it as 0.
        const std::uint64_t width = bytes[at] == 0 ? 256 : bytes[at];
        const std::uint64_t height = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
        const std::uint64_t bits = le16(bytes, at + 6);
        // Size and offset go through uint32_t so that values from 2^31 up do not turn negative,
        // and are added in 64 bits so that the sum cannot wrap. An entry that points outside the
        // file is skipped, leaving the others usable.
        const std::uint64_t size = static_cast<std::uint32_t>(le32(bytes, at + 8));
        const std::uint64_t offset = static_cast<std::uint32_t>(le32(bytes, at + 12));
        if (size < 8 || offset + size > bytes.size()) continue;
        // The area sits above the low 8 bits, which hold the depth capped at 255, so depth decides
        // only between equal areas: 48 × 48 at 32 bits ranks 589856, at 8 bits 589832. On a full
        // tie the earlier entry stays.
        const std::uint64_t rank = (width * height) << 8 | std::min<std::uint64_t>(bits, 255);
        if (best.empty() || rank > best_rank) best = bytes.subspan(offset, size), best_rank = rank;
    }
    if (best.empty()) throw VipsError("image invalide : ICO sans image lisible");
    return best;
}

// An icon image stored as a bitmap without its file header: the height
// counts the colour rows and the transparency mask below them (one bit per
// pixel, set for transparent). 32-bit images carry their own alpha, which
// wins when any of it is set.
Image open_icon_bitmap(std::span<const std::uint8_t> dib, PictureInfo& info) {
    if (dib.size() < 40) throw VipsError("image invalide : ICO tronqué");
    const std::uint32_t header_size = static_cast<std::uint32_t>(le32(dib, 0));
    const std::int32_t width = le32(dib, 4);
    const std::int32_t doubled = le32(dib, 8);
    const std::uint16_t bits = le16(dib, 14);
    const std::uint32_t compression = static_cast<std::uint32_t>(le32(dib, 16));
    const std::uint32_t colours = static_cast<std::uint32_t>(le32(dib, 32));
    // The header length comes from the data and places everything after it, so it must lie within
    // the entry.
    if (header_size < 40 || header_size > dib.size()) throw VipsError("image invalide : en-tête ICO");
    if (width <= 0 || doubled < 2) throw VipsError("image invalide : dimensions ICO");
    // A 32 × 32 icon declares a height of 64; the check above for at least 2 keeps the halved
    // height from being 0.
    const std::int32_t height = doubled / 2;
    check_size(width, height, 4, 1);
    if (bits > 32) throw VipsError("image invalide : profondeur ICO");
    // With a 40-byte header, compression 3 puts three 4-byte colour masks after the header; longer
    // headers are taken to hold them already.
    const std::uint64_t masks = (compression == 3 && header_size == 40) ? 12 : 0;
    const std::uint64_t palette = bits <= 8 ? 4ull * (colours != 0 ? colours : 1u << bits) : 0;
    const std::uint64_t pixels_at = header_size + masks + palette;
    // Rows are padded to a multiple of 4 bytes: 33 pixels at 1 bit take 8 bytes, not 5.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    const std::uint64_t mask_at = pixels_at + stride * static_cast<std::uint64_t>(height);
    // Just the colour rows are required here. A missing or short mask is tolerated and leaves the
    // pixels opaque unless they carry alpha.
    if (mask_at > dib.size()) throw VipsError("image invalide : ICO tronqué");

    // The colour rows as a bitmap file of the real height, for the BMP reader.
    std::vector<std::uint8_t> file(14 + mask_at);
    file[0] = 'B', file[1] = 'M';
    auto put32 = [&](std::size_t at, std::uint64_t v) {
        for (int k = 0; k < 4; ++k) file[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put32(2, file.size());
    // Offsets in the entry grow by the 14 bytes of file header put before it. For a 4-bit icon
    // with a 40-byte header and 16 colours, pixels_at is 104 and the file's pixel offset 118.
    put32(10, 14 + pixels_at);
    std::memcpy(file.data() + 14, dib.data(), mask_at);
    // This must follow the memcpy, which brings in the doubled height. With that left in place,
    // decode_bmp would expect twice as many colour rows.
    put32(14 + 8, static_cast<std::uint32_t>(height));
    DecodedBmp bmp;
    try {
        bmp = decode_bmp(file);
    } catch (const std::exception& e) {
        throw VipsError(std::string("image invalide : ") + e.what());
    }

    const std::uint64_t mask_stride = (static_cast<std::uint64_t>(width) + 31) / 32 * 4;
    const bool has_mask = mask_at + mask_stride * static_cast<std::uint64_t>(height) <= dib.size();
    // The scan stops at the first non-zero alpha byte. If all are zero the alpha is taken as
    // unused and the mask decides; otherwise such an icon would come out wholly transparent.
    bool own_alpha = false;
    if (bits == 32)
        for (std::uint64_t i = 0; i < stride * static_cast<std::uint64_t>(height) && !own_alpha; i += 4)
            own_alpha = dib[pixels_at + i + 3] != 0;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // bmp.pixels is already top row first, while `dib` still has its rows bottom first, so alpha
    // and mask need the flipped row: at height 32, y = 0 reads source row 31.
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint64_t source_row = static_cast<std::uint64_t>(height - 1 - y);  // bottom-up
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const std::uint8_t* rgb = bmp.pixels.data() + at * bmp.bands;
            std::uint8_t* out = rgba.data() + at * 4;
            out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2], out[3] = 255;
            if (own_alpha) {
                out[3] = dib[pixels_at + source_row * stride + 4 * static_cast<std::uint64_t>(x) + 3];
            } else if (has_mask) {
                // The leftmost pixel is the highest bit of a mask byte: x = 10 is tested in byte 1
                // with 0x20.
                const std::uint8_t byte = dib[mask_at + source_row * mask_stride + x / 8];
                if (byte & (0x80 >> (x % 8))) out[3] = 0;
            }
        }
    }
    VipsImage* image = vips_image_new_from_memory_copy(rgba.data(), rgba.size(), width, height, 4, VIPS_FORMAT_UCHAR);
    if (!image) throw_error("image invalide");
    info = {width, height, true};
    return Image(image);
}


std::uint16_t bmp_le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t bmp_le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The 8-bit value of the bits of `mask` in `pixel`.
std::uint8_t bmp_masked(std::uint32_t pixel, std::uint32_t mask) {
    // A zero mask means the channel is absent; going on would shift by 32 and divide by zero. For
    // mask 0x7c00 the shift is 10 and max 31, so a field value of 16 becomes 16 * 255 / 31 = 131.
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / max);
}

}  // namespace

// The opened image is dropped at once. For libvips formats this costs about a header read, but a
// BMP or a bitmap icon is decoded in full. Throws whatever open_picture throws.
PictureInfo inspect_picture(std::span<const std::uint8_t> bytes) {
    PictureInfo info;
    open_picture(bytes, &info);
    return info;
}

void decode_whole_picture(std::span<const std::uint8_t> bytes) {
    // Measured and checked by open_picture; our own BMP reader is strict.
    Image image = open_picture(bytes);
    if (!is_bmp(bytes)) {
        // Opened again with truncation an error: libvips's loaders only warn
        // of a picture cut short by default, and give its missing rows blank.
        VipsImage* raw = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                    "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        if (!raw) throw_error("image illisible");
        image = Image(raw);
    }
    // The average itself is not used. Computing it makes libvips produce every pixel, which
    // opening alone does not, so damage beyond the header comes to light.
    double mean = 0;
    if (vips_avg(image.get(), &mean, nullptr) != 0) throw_error("décodage impossible");
}

// `info_out` may be null and is written only on success. For libvips formats, and for a PNG inside
// an icon, the returned image still refers to `bytes`, which the caller must keep alive and
// unchanged while using it.
Image open_picture(std::span<const std::uint8_t> bytes, PictureInfo* info_out) {
    ensure_started();
    PictureInfo info;
    if (is_bmp(bytes)) {
        Image image = open_bmp(bytes, info);
        if (info_out) *info_out = info;
        return image;
    }
    if (is_ico(bytes)) {
        // Icons hold PNG or bitmap images; only those are read from them.
        const std::span<const std::uint8_t> entry = largest_icon_image(bytes);
        Image image;
        if (is_png(entry)) {
            // The entry starts with the PNG signature, so it matches neither is_bmp nor is_ico and
            // the recursion goes one level deep.
            image = open_picture(entry, &info);
            info.bmp = true;  // decoded from a part of the bytes, not a whole file
        } else {
            image = open_icon_bitmap(entry, info);
        }
        if (info_out) *info_out = info;
        return image;
    }
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    // The loader search may leave text in libvips's error buffer, where it would mix with the
    // message of a later failure.
    vips_error_clear();
    if (!allowed_loader(loader)) throw VipsError("format d'image non pris en charge");
    // Opening reads the header and puts off the pixels, so the size check below comes before they
    // are decoded. Sequential access gives the rows once, from top to bottom.
    VipsImage* raw = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                nullptr);
    if (!raw) throw_error("image illisible");
    // The handle takes ownership before check_size, which may throw; the raw pointer would leak
    // then.
    Image image(raw);
    // The GIF loader decodes each frame into an RGBA buffer of the picture's
    // size, whatever bands it then gives out.
    const bool gif = std::strncmp(loader, "VipsForeignLoadGif", 18) == 0 || std::strncmp(loader, "VipsForeignLoadNsgif", 20) == 0;
    const int bands = vips_image_get_bands(raw);
    // The sample size counts too: 9000 × 9000 RGBA is 324,000,000 bytes at 8 bits and passes, but
    // 648,000,000 at 16 bits and is refused.
    check_size(vips_image_get_width(raw), vips_image_get_height(raw), gif ? std::max(bands, 4) : bands,
               static_cast<double>(vips_format_sizeof(vips_image_get_format(raw))));
    info = {vips_image_get_width(raw), vips_image_get_height(raw), false};
    if (info_out) *info_out = info;
    return image;
}

// Forced size gives exactly width × height without keeping the proportions: 800 × 600 asked for as
// 100 × 100 is squeezed. Rotation is off, so an orientation tag is not applied and width and
// height refer to the picture as stored.
Image thumbnail_image(_VipsImage* image, int width, int height) {
    VipsImage* out = nullptr;
    if (vips_thumbnail_image(image, &out, width, "height", height, "size", VIPS_SIZE_FORCE, "no_rotate", TRUE,
                             nullptr) != 0)
        throw_error("redimensionnement impossible");
    return Image(out);
}

Image thumbnail_picture(std::span<const std::uint8_t> bytes, int width, int height) {
    PictureInfo info;
    // Opened first for the loader and size checks, which vips_thumbnail_buffer does not make.
    Image opened = open_picture(bytes, &info);
    // Here the pixels came from our own decoder or from a part of the bytes, so the whole buffer
    // cannot be handed to libvips again.
    if (info.bmp) return thumbnail_image(opened.get(), width, height);
    opened = Image();
    // From the buffer, so that JPEG and WebP shrink while they load.
    VipsImage* out = nullptr;
    // The cast is there because the C function takes a non-const pointer; it reads the buffer
    // without changing it. The result may go on reading `bytes` until its pixels have been
    // computed.
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &out, width, "height", height,
                              "size", VIPS_SIZE_FORCE, "no_rotate", TRUE, nullptr) != 0)
        throw_error("redimensionnement impossible");
    return Image(out);
}

// The conversion to sRGB comes first: it makes three colour bands out of grey or CMYK, so that
// what is cut off afterwards is extra bands such as alpha, not colour. Transparent pixels keep
// their stored colour, as nothing is blended. `image` stays the caller's.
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
    glib::Memory out;
    std::size_t size = 0;
    if (vips_jpegsave_buffer(rgb.get(), out.out(), &size, "Q", quality, "strip", TRUE, nullptr) != 0)
        throw_error("encodage JPEG");
    // libvips allocated the buffer and `out` holds it, so the bytes are copied into the vector
    // before it goes.
    const auto* data = static_cast<const std::uint8_t*>(out.get());
    return std::vector<std::uint8_t>(data, data + size);
}

std::vector<std::uint8_t> with_jfif_segment(std::span<const std::uint8_t> jpeg) {
    static constexpr std::uint8_t kApp0[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                             0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    // Four bytes are needed because the marker after the start of the image is looked at next.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw VipsError("encodage JPEG invalide");
    // A file that already has an APP0 segment here is returned as a plain copy, whatever that
    // segment holds.
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) return {jpeg.begin(), jpeg.end()};
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + sizeof kApp0);
    // The segment goes straight after the two-byte start marker, ahead of all other segments; n
    // bytes become n + 18.
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), std::begin(kApp0), std::end(kApp0));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    return files::read_bounded_bytes(path.string(), files::kMaxPictureFileBytes);
}


// Strict reader for uncompressed and bit-field bitmaps. The output has its top row first, without
// row padding, in the order red, green, blue and, with four bands, alpha. Anything cut short or
// inconsistent throws BmpError; no partial picture is returned.
DecodedBmp decode_bmp(const std::vector<std::uint8_t>& b) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw BmpError("le contenu n'est pas une image BMP");
    const std::uint32_t data_offset = bmp_le32(b, 10);
    const std::uint32_t header_size = bmp_le32(b, 14);
    if (header_size < 40 || 14 + static_cast<std::uint64_t>(header_size) > b.size())
        throw BmpError("en-tête BMP non pris en charge");
    const auto raw_width = static_cast<std::int32_t>(bmp_le32(b, 18));
    const auto raw_height = static_cast<std::int32_t>(bmp_le32(b, 22));
    const std::uint16_t bits = bmp_le16(b, 28);
    const std::uint32_t compression = bmp_le32(b, 30);
    std::uint32_t colours = bmp_le32(b, 46);
    // INT32_MIN is refused because negating it below would overflow.
    if (raw_width <= 0 || raw_height == 0 || raw_height == INT32_MIN) throw BmpError("dimensions BMP invalides");
    const bool top_down = raw_height < 0;
    const std::uint64_t width = static_cast<std::uint32_t>(raw_width);
    const std::uint64_t height = static_cast<std::uint32_t>(top_down ? -raw_height : raw_height);

    // These defaults serve 32-bit pixels without bit fields. Their alpha mask is 0, so the fourth
    // byte is ignored and the result has three bands; open_icon_bitmap therefore reads icon alpha
    // from the source itself.
    std::uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
    bool bitfields = compression == 3;
    if (compression != 0 && !bitfields) throw BmpError("compression BMP non prise en charge");
    if (bitfields) {
        if (bits != 16 && bits != 32) throw BmpError("champs de bits BMP invalides");
        // Headers of 52 bytes or more hold the masks at file offset 54; shorter ones have them
        // right after the header. For 40 bytes both come to 54.
        std::size_t at = header_size >= 52 ? 54 : 14 + header_size;
        if (at + 12 > b.size()) throw BmpError("BMP tronqué");
        masks[0] = bmp_le32(b, at), masks[1] = bmp_le32(b, at + 4), masks[2] = bmp_le32(b, at + 8);
        // The alpha mask ends at byte 70, which is 14 + 56, so a header of at least 56 bytes
        // contains it.
        if (header_size >= 56) masks[3] = bmp_le32(b, 54 + 12);
    } else if (bits == 16) {
        masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw BmpError("profondeur BMP non prise en charge");
    const int bands = (bits == 32 && masks[3] != 0) ? 4 : 3;
    // The product cannot wrap: both sides are below 2^31 and there are at most 4 bands, which
    // stays under 2^64.
    if (width * height * static_cast<std::uint64_t>(bands) > kMaxDecodedBytes)
        throw BmpError("image trop grande (" + std::to_string(width) + " × " + std::to_string(height) +
                          "), plus de 512 Mio une fois décodée");

    std::vector<std::uint8_t> palette;
    if (bits <= 8) {
        // A count of 0 stands for the full palette, such as 16 colours at 4 bits.
        if (colours == 0) colours = 1u << bits;
        if (colours > (1u << bits)) throw BmpError("palette BMP invalide");
        const std::size_t at = 14 + header_size;
        if (at + 4ull * colours > b.size()) throw BmpError("BMP tronqué");
        palette.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4ull * colours));
    }
    // Five pixels at 24 bits are 15 bytes, padded to 16. The check that follows covers the last
    // row with its padding, so the loops below need no bounds checks on `row`.
    const std::uint64_t stride = (width * bits + 31) / 32 * 4;
    if (data_offset + stride * height > b.size()) throw BmpError("BMP tronqué");

    DecodedBmp out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.bands = bands;
    out.pixels.resize(width * height * static_cast<std::uint64_t>(bands));
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = b.data() + data_offset + stride * (top_down ? y : height - 1 - y);
        std::uint8_t* dst = out.pixels.data() + y * width * static_cast<std::uint64_t>(bands);
        for (std::uint64_t x = 0; x < width; ++x, dst += bands) {
            if (bits <= 8) {
                const std::uint64_t bit = x * bits;
                // Pixels are packed from the high bits down. At 4 bits, x = 2 is the high half of
                // byte 1 (shift 4) and x = 3 the low half (shift 0).
                const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // The palette may hold fewer colours than the depth can name, so an index can
                // point past its end.
                if (index >= colours) throw BmpError("indice de palette BMP invalide");
                // Palette entries take 4 bytes, stored blue, green, red, so the order is reversed
                // here.
                dst[0] = palette[4 * index + 2], dst[1] = palette[4 * index + 1], dst[2] = palette[4 * index];
            } else if (bits == 24) {
                const std::uint8_t* p = row + 3 * x;
                dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
            } else {
                const std::uint8_t* p = row + (bits / 8) * x;
                const std::uint32_t v = bits == 16 ? static_cast<std::uint32_t>(p[0] | p[1] << 8)
                                                   : static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
                                                         static_cast<std::uint32_t>(p[3]) << 24;
                dst[0] = bmp_masked(v, masks[0]), dst[1] = bmp_masked(v, masks[1]), dst[2] = bmp_masked(v, masks[2]);
                if (bands == 4) dst[3] = bmp_masked(v, masks[3]);
            }
        }
    }
    return out;
}

}  // namespace tavrelo::helper::vips
