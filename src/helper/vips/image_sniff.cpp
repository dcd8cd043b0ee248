#include "helper/vips/image_sniff.hpp"

#include <vips/vips.h>

#include "helper/vips/vips.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::helper::vips {

std::optional<std::string> sniff_image_mime(std::string_view head) {
    if (head.empty()) return std::nullopt;
    ensure_started();
    const char* loader = vips_foreign_find_load_buffer(head.data(), head.size());
    // A refusal leaves its reason in the error buffer; it is no error here.
    vips_error_clear();
    if (loader == nullptr) return std::nullopt;
    // The loader's class name ("VipsForeignLoadJpegBuffer") or nickname
    // ("jpegload_buffer"), matched without regard to case.
    const std::string name = string::ascii_lower(loader);
    if (name.find("jpeg") != std::string::npos) return "image/jpeg";
    if (name.find("png") != std::string::npos) return "image/png";
    if (name.find("webp") != std::string::npos) return "image/webp";
    if (name.find("gif") != std::string::npos) return "image/gif";
    if (name.find("tiff") != std::string::npos) return "image/tiff";
    if (name.find("heif") != std::string::npos)
        return head.size() >= 12 && head.substr(8, 4) == "avif" ? "image/avif" : "image/heif";
    return std::nullopt;
}

}  // namespace tavrelo::helper::vips
