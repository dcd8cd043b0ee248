/*
 * Turns the bytes of a picture into what a tag stores: the same bytes, or a smaller re-encoded
 * copy. prepare_image_bytes first decodes the whole input, then holds its size against the two
 * limits; a picture over either one is opened again, scaled if needed and encoded. The alpha
 * channel of the resulting image decides between PNG and JPEG. A VipsError caught on the way is
 * rethrown as an InjectError through fail.
 */
#include "core/audio_metadata/injector/picture_rule.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/audio_metadata/injector/injector.hpp"
#include "helper/glib/handles.hpp"
#include "helper/vips/picture.hpp"

namespace tavrelo::core::audio_metadata::injector {

namespace vips = helper::vips;

namespace {

// The MIME type a picture kept as it is gets, from its signature; decodable
// formats other than these five are labelled JPEG.
std::string kept_mime_type(std::span<const std::uint8_t> b) {
    auto starts = [&](std::string_view sig) {
        return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin(),
                                                     [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
    };
    if (starts("\x89PNG")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("GIF8")) return "image/gif";
    if (starts("RIFF") && b.size() >= 12 && std::equal(b.begin() + 8, b.begin() + 12, "WEBP")) return "image/webp";
    if (starts("BM")) return "image/bmp";
    return "image/jpeg";
}

[[noreturn]] void fail(std::string detail) { throw InjectError::malformed(std::move(detail)); }

}  // namespace

// The smaller of the two ratios wins, so both sides fit: 3000 × 2000 in a box of 1200 gives
// min(0.4, 0.6) and so 1200 × 800. A factor above 1 enlarges, which is why the caller compares the
// longer side with the box first.
std::pair<int, int> fit_inside(int width, int height, int side) {
    const double factor = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    return {std::max(1, static_cast<int>(std::lround(width * factor))),
            std::max(1, static_cast<int>(std::lround(height * factor)))};
}

PreparedImageData prepare_image_bytes(std::span<const std::uint8_t> bytes) {
    vips::Image image;
    vips::PictureInfo info;
    try {
        image = vips::open_picture(bytes, &info);
        // Every pixel is decoded once, so a picture that is cut short or
        // broken is refused here, not found out by a reader later.
        double mean = 0;
        // The average itself is thrown away. libvips computes pixels on demand, and asking for a
        // value that depends on all of them forces the full decode.
        if (vips_avg(image.get(), &mean, nullptr) != 0) vips::throw_error("décodage impossible");
    } catch (const vips::VipsError& e) {
        fail(std::string("image invalide : ") + e.what());
    }
    PreparedImageData out;
    out.input_length = bytes.size();
    const auto longer = static_cast<std::uint32_t>(std::max(info.width, info.height));
    // Both limits are inclusive, and both must hold: 1500 × 1500 in exactly 1 MiB is kept, one
    // byte more is re-encoded.
    if (longer <= kLargestKeptSide && bytes.size() <= kLargestKeptBytes) {
        out.data.assign(bytes.begin(), bytes.end());
        out.mime_type = kept_mime_type(bytes);
        out.width = static_cast<std::uint32_t>(info.width);
        out.height = static_cast<std::uint32_t>(info.height);
        return out;
    }
    try {
        // Opened again: the first image was read sequentially to its end.
        image = vips::open_picture(bytes, &info);
        // A picture that is too heavy but at most 1200 pixels a side skips the scaling and is
        // re-encoded at its own size.
        if (longer > static_cast<std::uint32_t>(kResizedBox)) {
            auto [w, h] = fit_inside(info.width, info.height, kResizedBox);
            image = info.bmp ? vips::thumbnail_image(image.get(), w, h) : vips::thumbnail_picture(bytes, w, h);
        }
    } catch (const vips::VipsError& e) {
        fail(std::string("image invalide : ") + e.what());
    }
    out.width = static_cast<std::uint32_t>(vips_image_get_width(image.get()));
    out.height = static_cast<std::uint32_t>(vips_image_get_height(image.get()));
    out.recompressed = true;
    if (vips_image_hasalpha(image.get())) {
        helper::glib::Memory png;
        std::size_t size = 0;
        const bool wide = vips_image_get_format(image.get()) == VIPS_FORMAT_USHORT;
        const int rc = vips_pngsave_buffer(image.get(), png.out(), &size, "bitdepth", wide ? 16 : 8, "strip", TRUE,
                                           nullptr);
        if (rc != 0) {
            // The message is copied before the clear, which empties the buffer it is read from.
            std::string why = vips_error_buffer();
            vips_error_clear();
            fail("encodage PNG : " + why);
        }
        const auto* bytes = static_cast<const std::uint8_t*>(png.get());
        out.data.assign(bytes, bytes + size);
        out.mime_type = "image/png";
        return out;
    }
    // JPEG stores each side in 16 bits, hence the bound of 65535.
    if (out.width == 0 || out.height == 0 || out.width > 65535 || out.height > 65535)
        fail("encodage JPEG : dimensions hors limites");
    try {
        out.data = vips::with_jfif_segment(vips::encode_jpeg(image.get(), kJpegQuality));
    } catch (const vips::VipsError& e) {
        fail(std::string("encodage JPEG : ") + e.what());
    }
    out.mime_type = "image/jpeg";
    return out;
}

}  // namespace tavrelo::core::audio_metadata::injector
