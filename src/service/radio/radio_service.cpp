/*
 * Turns a station's logo address into a local PNG. The file name is derived from the address, so a
 * logo already on disk is answered without any network access. Otherwise the address is checked
 * against a process-wide set of failures, rewritten if it is a wiki thumbnail, downloaded under a
 * size cap, shrunk and written. A failed download or image enters that set, which ends further
 * attempts until the process restarts.
 */
#include "service/radio/radio_service.hpp"

#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <vips/vips.h>

#include "helper/http/http_client.hpp"
#include "helper/glib/handles.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/string/md5.hpp"
#include "helper/vips/picture.hpp"
#include "helper/vips/vips.hpp"

namespace tavrelo::service::radio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWikiUploadHost = "upload.wikimedia.org/";

// Addresses are only ever added, and both the insertion and the look-up take the mutex, since
// requests may run on several threads.
struct FailedLogos {
    std::mutex mutex;
    std::set<std::string> addresses;
};

FailedLogos& failed_logo_urls() {
    static FailedLogos failed;
    return failed;
}

void remember_failure(const std::string& address) {
    auto& failed = failed_logo_urls();
    std::lock_guard lock(failed.mutex);
    failed.addresses.insert(address);
}

// Decodes, fits into the box with a box filter, and writes a PNG under a
// temporary name that is renamed into place: no half-written logo is seen.
bool write_logo(const std::vector<std::uint8_t>& body, const fs::path& target) {
    try {
        helper::vips::ensure_started();
        helper::vips::Image image = helper::vips::open_picture(body);
        const int width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
        // A picture that already fits keeps its size and is never enlarged. One of 1024 x 512 gets
        // the scale min(0.25, 0.5) = 0.25 and becomes 256 x 128.
        if (width > kLogoBox || height > kLogoBox) {
            const double scale = std::min(double(kLogoBox) / width, double(kLogoBox) / height);
            // At least one pixel is kept per side: 2000 x 2 scales by 0.128, and the height of
            // 0.256 would round to 0 and make the division below meaningless.
            const int new_w = std::max(1, int(std::lround(width * scale)));
            const int new_h = std::max(1, int(std::lround(height * scale)));
            VipsImage* shrunk = nullptr;
            if (vips_shrink(image.get(), &shrunk, double(width) / new_w, double(height) / new_h, nullptr) != 0)
                helper::vips::throw_error("réduction impossible");
            image = helper::vips::Image(shrunk);
        }
        // Encoding goes to memory first, so a picture that cannot be encoded leaves no file
        // behind.
        helper::glib::Memory buffer;
        size_t length = 0;
        if (vips_pngsave_buffer(image.get(), buffer.out(), &length, nullptr) != 0)
            helper::vips::throw_error("PNG impossible");
        const std::string png(static_cast<const char*>(buffer.get()), length);
        fs::create_directories(target.parent_path());
        // Two requests for one address may write at once: each under its own name.
        const fs::path temporary = fs::path(target).concat(
            ".part" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
        {
            // The inner block closes the stream, and so flushes it, before the rename makes the
            // file visible.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(png.data(), std::streamsize(png.size()));
            if (!out) {
                std::error_code ignored;
                fs::remove(temporary, ignored);
                return false;
            }
        }
        fs::rename(temporary, target);
        return true;
    } catch (const std::exception&) {
        // false: the caller remembers the address as failed, and the station keeps its favicon
        return false;
    }
}

}  // namespace

fs::path radio_logos_dir() { return helper::library::covers_dir() / "radios"; }

std::string logo_download_address(std::string_view address) {
    std::string out(address);
    if (out.find(kWikiUploadHost) == std::string::npos || out.find("/thumb/") == std::string::npos) return out;
    const std::size_t segment = out.rfind('/') + 1;
    // Only the last path segment is searched, and digits must stand right before "px-". For
    // "120px-Logo.svg.png", px is 3, digits walks back to the segment's start, and the result is
    // "330px-Logo.svg.png". A segment without such a width is returned unchanged.
    const std::size_t px = out.find("px-", segment);
    if (px == std::string::npos || px == segment || !std::isdigit(static_cast<unsigned char>(out[px - 1]))) return out;
    std::size_t digits = px;
    while (digits > segment && std::isdigit(static_cast<unsigned char>(out[digits - 1]))) --digits;
    out.replace(digits, px - digits, "330");
    return out;
}

std::optional<std::string> cache_station_logo(const std::string& address) {
    if (address.size() < 4 || address.compare(0, 4, "http") != 0) return std::nullopt;
    // The hash is taken from the address as given, not from the rewritten one.
    const fs::path target = radio_logos_dir() / (helper::string::md5_hex(address) + ".png");
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) return target.string();
    {
        // The lock covers the look-up alone, so a slow download never holds up requests for other
        // logos.
        auto& failed = failed_logo_urls();
        std::lock_guard lock(failed.mutex);
        if (failed.addresses.count(address)) return std::nullopt;
    }
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.request_timeout = std::chrono::seconds(10);
    // The body is cut at the cap while it arrives, not after.
    options.body_cap = kLogoBodyCap;
    auto result = helper::http::shared_http_client().with(options).get(logo_download_address(address));
    if (!result.success()) {
        remember_failure(address);
        return std::nullopt;
    }
    const auto& body = result.response->body;
    if (!write_logo(std::vector<std::uint8_t>(body.begin(), body.end()), target)) {
        remember_failure(address);
        return std::nullopt;
    }
    return target.string();
}

}  // namespace tavrelo::service::radio
