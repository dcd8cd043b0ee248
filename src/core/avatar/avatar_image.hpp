#pragma once
// A picture chosen by the user made into a profile avatar: a 512 × 512
// baseline JPEG at quality 90, 8-bit RGB, named by a random UUID in the
// avatars folder. The decoder is chosen by the file-name extension and the
// content must be of that format: nothing is handed to a decoder the name
// did not announce. Blocks: run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "helper/vips/picture.hpp"

namespace tavrelo::core::avatar {

inline constexpr int kAvatarSide = 512;
// A picture whose decoded form would need more is refused before decoding.
inline constexpr std::uint64_t kMaxDecodedBytes = 536'870'912;

// The failure text of an import, as the command answers it.
class AvatarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The size a w × h picture is resampled to so that it fills the square
// (the larger factor, halves rounded away from zero, at least 1), and the
// top-left corner of the centred window cut from it.
struct FillGeometry {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
};
FillGeometry fill_geometry(int width, int height, int side = kAvatarSide);

// The BMP reader the avatar import uses (it lives beside the other picture readers).
using helper::vips::DecodedBmp;
using helper::vips::decode_bmp;

// Writes the avatar of `source` into `folder` (created when missing) and
// answers the new file's path. Failures: "image illisible : …" when the
// picture cannot be opened or decoded, else the system's text alone.
std::string import_avatar_image(const std::string& source, const std::filesystem::path& folder);

}  // namespace tavrelo::core::avatar
