#pragma once
// A picture of the formats open_picture takes (picture.hpp, with its size
// limit) as a baseline JPEG (quality 88, no chroma
// subsampling) whose larger side is `side` pixels, scaled up or down with
// the linear kernel; a picture of exactly side × side is only re-encoded.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tavrelo::helper::vips {

// The JPEG bytes, or "format d'image illisible : {}", "image invalide : {}"
// (open_picture's refusal or libvips's text) or "encodage JPEG : {}".
std::variant<std::vector<std::uint8_t>, std::string> make_cover_jpeg(std::span<const std::uint8_t> picture, int side);

}  // namespace tavrelo::helper::vips
