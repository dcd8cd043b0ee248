#pragma once
// The DIDL-Lite item a renderer receives with every URI it is asked to
// play: one line, no declaration, every inserted text escaped.

#include <optional>
#include <string>

#include "core/network_player/renderer_media.hpp"

namespace tavrelo::core::network_player {

// The DLNA fourth field of a track's protocolInfo, also sent by the media
// server as "contentFeatures.dlna.org".
inline constexpr std::string_view kDlnaTrackFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";

// A library track served at `stream_url` as `mime`.
std::string build_didl_lite_item(const RendererMedia& info, const std::string& stream_url, const std::string& mime);

// A live station: an audioBroadcast item with no duration or audio facts.
std::string radio_didl_metadata(const std::string& title, const std::string& url, const std::string& mime,
                                const std::optional<std::string>& picture_url);

// "H:MM:SS.000" of whole seconds rounded half away from zero (saturating
// at 2^64 - 1).
std::string didl_duration(double seconds);

}  // namespace tavrelo::core::network_player
