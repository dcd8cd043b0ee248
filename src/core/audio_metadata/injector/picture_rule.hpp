#pragma once
// The one rule every new tag picture passes: a picture of at most 1500
// pixels a side and 1 MiB is stored byte for byte; a larger one is scaled
// (Lanczos3) into 1200 × 1200 and re-encoded, as a JFIF JPEG at quality 88
// without alpha, as PNG with it. Decoding goes through libvips with the
// untrusted loaders blocked and the decoded size checked first, so a text
// file, an SVG or PDF in disguise or a 64k × 64k bomb is refused. Blocking,
// pure, thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrelo::core::audio_metadata::injector {

inline constexpr std::uint32_t kLargestKeptSide = 1500;
inline constexpr std::uint64_t kLargestKeptBytes = 1'048'576;
inline constexpr int kResizedBox = 1200;
inline constexpr int kJpegQuality = 88;

struct PreparedImageData {
    std::vector<std::uint8_t> data;
    std::string mime_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t input_length = 0;
    bool recompressed = false;
};

// Throws InjectError (Malformed) with "image invalide : …",
// "format d'image illisible : …", "encodage JPEG : …" or "encodage PNG : …".
PreparedImageData prepare_image_bytes(std::span<const std::uint8_t> bytes);

// The size a width × height picture takes inside a side × side box, aspect
// kept, each side rounded to the nearest integer and at least 1.
std::pair<int, int> fit_inside(int width, int height, int side);

}  // namespace tavrelo::core::audio_metadata::injector
