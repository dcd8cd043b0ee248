#pragma once
// Outside pictures (covers, portraits, downloads) through libvips: the
// loader the content picks must be JPEG, PNG, WebP, GIF or TIFF (BMP and
// ICO go through our own readers), and the header is measured before any
// pixel is decoded, so that a small file that declares a huge picture is
// refused.
// Only the first page is read and no EXIF rotation is applied.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "helper/vips/vips.hpp"

namespace tavrelo::helper::vips {

// The most memory a decoded picture may take (width × height × bands ×
// bytes per sample).
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

// The fault of a BMP file our own reader refuses (no prefix: the caller adds its own).
class BmpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A BMP file's pixels: top row first, 3 (RGB) or 4 (RGBA) bytes a pixel.
struct DecodedBmp {
    int width = 0;
    int height = 0;
    int bands = 3;
    std::vector<std::uint8_t> pixels;
};
// Uncompressed BMP (1, 4, 8, 24 and 32 bits, and bit-field 16 and 32 bits).
// Throws BmpError with the fault (no "image illisible" prefix).
DecodedBmp decode_bmp(const std::vector<std::uint8_t>& file);

struct PictureInfo {
    int width = 0;
    int height = 0;
    bool bmp = false;  // read by our own decoder (BMP, ICO), not from the whole buffer by libvips
};

// Reads the header only. Throws VipsError: "format d'image non pris en
// charge", "image trop grande : {w} × {h}", or libvips's text.
PictureInfo inspect_picture(std::span<const std::uint8_t> bytes);

// The picture, decoded lazily with sequential access. `bytes` must outlive
// the image. Checks as inspect_picture does.
Image open_picture(std::span<const std::uint8_t> bytes, PictureInfo* info = nullptr);

// Decodes every pixel of the picture once, checked as inspect_picture does:
// a picture cut short or broken is refused here rather than found out by a
// reader of what was kept. Throws VipsError.
void decode_whole_picture(std::span<const std::uint8_t> bytes);

// The picture resized with Lanczos3 to exactly width × height (shrink on
// load where the format allows it). Checks as inspect_picture does.
Image thumbnail_picture(std::span<const std::uint8_t> bytes, int width, int height);
// The same from an image already open (several sizes from one decode).
Image thumbnail_image(_VipsImage* image, int width, int height);

// 8-bit sRGB without alpha (dropped, not blended).
Image to_rgb8(_VipsImage* image);

// `image` as baseline JPEG bytes, after to_rgb8.
std::vector<std::uint8_t> encode_jpeg(_VipsImage* image, int quality);

// `jpeg` with a JFIF APP0 segment (version 1.01, aspect 1:1, no thumbnail)
// right after its SOI marker, which libvips does not write and some readers
// expect; a JPEG that has one is copied as it is. Throws VipsError
// "encodage JPEG invalide" for bytes that do not start with SOI.
std::vector<std::uint8_t> with_jfif_segment(std::span<const std::uint8_t> jpeg);

// The whole file, a regular one of at most kMaxDecodedBytes (no picture the
// decoders take is larger); throws helper::files::BoundedReadError (a
// std::system_error) with the system's text or the refusal's.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

}  // namespace tavrelo::helper::vips
