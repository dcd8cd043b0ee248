#pragma once
// DIDL-Lite items (of a ContentDirectory Browse) read into the track
// record all servers share, and the choice of the resource to stream among
// an item's res elements. Pure functions over texts.

#include <optional>
#include <string>
#include <string_view>

#include "core/remote/remote_song.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::dlna_client {

struct DidlRes {
    std::string element;  // the whole res element
    std::string url;      // its text, unescaped and trimmed; never empty
};

// The first audio res the server did not convert (no "DLNA.ORG_CI=1"), else
// the first audio res; none when the item has no audio res with a URL.
std::optional<DidlRes> pick_original_didl_res(std::string_view inner);

// None for what is no audio item, has no id or no audio res. The id is
// stored with "%" as "%25" and "/" as "%2F", so that it is one path segment.
std::optional<remote::RemoteSong> parse_didl_item(const helper::xml::XmlElementSlice& item,
                                                  std::string_view folder_path, std::string_view folder_key);

// The first 16 hex digits of the MD5 of `key`.
std::string didl_album_id(std::string_view key);

}  // namespace tavrelo::core::dlna_client
