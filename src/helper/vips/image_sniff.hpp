#pragma once
// The MIME type of a picture from its bytes, by libvips's own loader
// detection (the file name may say anything: the cover cache names every
// file ".jpg").

#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::vips {

// "image/jpeg", "image/png", "image/webp", "image/gif", "image/avif",
// "image/heif" or "image/tiff" for the loader that accepts `head` (the
// first bytes of the file; 4 KiB suffice); none when no trusted loader
// does. Thread-safe; starts libvips when needed.
std::optional<std::string> sniff_image_mime(std::string_view head);

}  // namespace tavrelo::helper::vips
