#pragma once
// libvips, wrapped once: start-up with untrusted loaders blocked and no
// operation cache, images that unreference themselves, and failures turned
// into exceptions carrying libvips's own message.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct _VipsImage;

namespace tavrelo::helper::vips {

class VipsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts libvips once per process. Loaders marked untrusted (ImageMagick,
// PDF, SVG, raw, matrix …) are blocked: only the well-kept decoders of the
// common picture formats ever see outside files.
void ensure_started();

// Throws VipsError with libvips's error buffer (then cleared), or `what`
// when the buffer is empty.
[[noreturn]] void throw_error(std::string_view what);

// Owns one reference to an image.
class Image {
public:
    Image() = default;
    explicit Image(_VipsImage* image) noexcept : image_(image) {}
    Image(Image&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    _VipsImage* get() const noexcept { return image_; }
    explicit operator bool() const noexcept { return image_ != nullptr; }

private:
    _VipsImage* image_ = nullptr;
};

}  // namespace tavrelo::helper::vips
