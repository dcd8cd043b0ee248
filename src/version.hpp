#pragma once
// The product's version, as peers see it (User-Agent headers, the Jellyfin
// client header, the FLAC vendor string, the export file).

#include <string_view>

#define TAVRELO_VERSION "0.4.3"

namespace tavrelo {

inline constexpr std::string_view kAppVersion = TAVRELO_VERSION;

}  // namespace tavrelo
