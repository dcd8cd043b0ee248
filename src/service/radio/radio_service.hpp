#pragma once
// Station logos: one small PNG per logo address in the cover cache's
// "radios" folder, named by the MD5 of the address.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::service::radio {

inline constexpr std::size_t kLogoBodyCap = 3'145'728;
inline constexpr int kLogoBox = 256;

// The logo folder: covers_dir() / "radios".
std::filesystem::path radio_logos_dir();

// The download address: a wiki thumbnail's width rewritten to 330 pixels.
std::string logo_download_address(std::string_view address);

// Blocking. The logo file's path, or none (bad scheme, download or image
// failure; a failed address is not tried again in this run).
std::optional<std::string> cache_station_logo(const std::string& address);

}  // namespace tavrelo::service::radio
