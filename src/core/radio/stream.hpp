#pragma once
// A pasted stream address made into one station: the address probed over
// HTTP (M3U and PLS playlists followed, at most four requests), HLS
// recognised, the stream described by its headers, then the directory asked
// whether it knows the stream under either scheme.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "entity/radio.hpp"

namespace tavrelo::core::radio {

enum class StreamKind { audio, playlist, web_page, other };

// `content_type` ASCII-lower-cased; `address_ending` the final address cut
// before "?" or "#", lower-cased.
StreamKind stream_kind(std::string_view content_type, std::string_view address_ending);

// The first http(s) entry of an M3U or PLS text.
std::optional<std::string> first_playlist_entry(std::string_view text);

// Blocking. The probed station, or the failure text.
std::variant<entity::RadioResult, std::string> resolve_stream_address(std::string address);

// Blocking. The station the directory knows for the probed address (its
// `stream_url` kept), else the probed one unchanged.
entity::RadioResult with_directory_station(entity::RadioResult probed);

}  // namespace tavrelo::core::radio
