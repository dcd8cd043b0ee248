/*
 * Runs a picture through a chain of libvips operations and returns either JPEG bytes or a French
 * error text. Each step hands its result to `current`; libvips computes pixels on demand, so
 * `picture` must stay valid until the save has run.
 */
#include "helper/vips/cover_jpeg.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>

#include "helper/glib/handles.hpp"
#include "helper/vips/picture.hpp"
#include "helper/vips/vips.hpp"

namespace tavrelo::helper::vips {

namespace {

// The text is copied before the clear; left in the buffer, it would run into the next failure's
// message.
std::string last_error() {
    std::string message = vips_error_buffer();
    vips_error_clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

}  // namespace

std::variant<std::vector<std::uint8_t>, std::string> make_cover_jpeg(std::span<const std::uint8_t> picture, int side) {
    try {
        // open_picture starts libvips as well; starting it here first gives a failed start its own
        // message.
        ensure_started();
    } catch (const std::exception& e) {
        return std::string("format d'image illisible : ") + e.what();
    }
    // Through the guarded opening of every outside picture: its formats
    // only, and a header that declares more than the decoding limit is
    // refused before any pixel is allocated.
    PictureInfo info;
    Image image;
    try {
        image = open_picture(picture, &info);
    } catch (const VipsError& e) {
        return std::string("image invalide : ") + e.what();
    }
    const int width = info.width;
    const int height = info.height;
    Image current = std::move(image);
    if (width != side || height != side) {
        const double scale = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
        // A 3000 × 2000 picture with side 600 has scale 0.2 and becomes 600 × 400. At 5000 × 2 the
        // height would round to 0, hence the floor of 1.
        const double new_w = std::max(1.0, std::round(width * scale));
        const double new_h = std::max(1.0, std::round(height * scale));
        _VipsImage* resized = nullptr;
        if (vips_resize(current.get(), &resized, new_w / width, "vscale", new_h / height, "kernel", VIPS_KERNEL_LINEAR,
                        nullptr) != 0)
            return "image invalide : " + last_error();
        current = Image(resized);
    }
    _VipsImage* srgb = nullptr;
    if (vips_colourspace(current.get(), &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return "image invalide : " + last_error();
    current = Image(srgb);
    // This follows the sRGB conversion, so a CMYK picture is already three colours and a band past
    // the third is extra, such as alpha, cut off without blending.
    if (vips_image_get_bands(current.get()) > 3) {
        _VipsImage* rgb = nullptr;
        if (vips_extract_band(current.get(), &rgb, 0, "n", 3, nullptr) != 0) return "image invalide : " + last_error();
        current = Image(rgb);
    }
    _VipsImage* narrowed = nullptr;
    if (vips_cast_uchar(current.get(), &narrowed, nullptr) != 0) return "image invalide : " + last_error();
    current = Image(narrowed);
    glib::Memory out;
    std::size_t out_size = 0;
    // The save pulls the pixels through the chain, so damage past the header can first show here,
    // as an encoding error.
    if (vips_jpegsave_buffer(current.get(), out.out(), &out_size, "Q", 88, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF,
                             "optimize_coding", FALSE, "interlace", FALSE, "strip", TRUE, nullptr) != 0)
        return "encodage JPEG : " + last_error();
    const auto* data = static_cast<const std::uint8_t*>(out.get());
    return std::vector<std::uint8_t>(data, data + out_size);
}

}  // namespace tavrelo::helper::vips
