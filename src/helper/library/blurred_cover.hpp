#pragma once
// Blurred, colour-adjusted backgrounds of covers: a copy fitted into
// 64 × 64, made once per (path, saturation, blur) and kept under
// <cover cache>/flou/<MD5 of the key>.jpg. Blocking.

#include <filesystem>
#include <string>

namespace tavrelo::helper::library {

// The cached file's path, made when missing. Throws std::runtime_error with
// the text to show ("ouverture de {source}: {error}", "flou invalide" …).
std::string blurred_cover_path(const std::string& path, float saturation, float flou);
std::string blurred_cover_path(const std::string& path, float saturation, float flou,
                               const std::filesystem::path& flou_dir);

// The key of a request: "{path}|{saturation}|{flou}", two decimals each.
std::string blurred_cover_key(const std::string& path, float saturation, float flou);

// The length of the Gaussian kernel of σ (odd, at least 3).
int blur_kernel_length(double sigma);

// In place on 8-bit RGB pixels: the saturation step, then the Gaussian
// blur along rows and then columns, borders repeated.
void adjust_and_blur(unsigned char* rgb, int width, int height, double saturation, double sigma);

}  // namespace tavrelo::helper::library
