#pragma once
// DIDL-Lite items (of a ContentDirectory Browse) read into the track
// record all servers share, and the choice of the resource to stream among
// an item's res elements. Pure functions over texts.

#include <optional>
#include <span>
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
// The same choice among res elements already found.
std::optional<DidlRes> pick_original_didl_res(std::span<const helper::xml::XmlElementSlice> res_elements);

// None for what is no audio item, has no id or no audio res. The id is
// stored with "%" as "%25" and "/" as "%2F", so that it is one path segment.
// With `resource_url`, a track also gives there the URL of the res
// `pick_original_didl_res` chooses. The item is read in one pass.
std::optional<remote::RemoteSong> parse_didl_item(const helper::xml::XmlElementSlice& item,
                                                  std::string_view folder_path, std::string_view folder_key,
                                                  std::string* resource_url = nullptr);

// The same reading with one scan of the item for each field's name: the
// plain form the one-pass reader must agree with (tests compare them).
std::optional<remote::RemoteSong> parse_didl_item_field_by_field(const helper::xml::XmlElementSlice& item,
                                                                 std::string_view folder_path,
                                                                 std::string_view folder_key);

// The first 16 hex digits of the MD5 of `key`.
std::string didl_album_id(std::string_view key);

}  // namespace tavrelo::core::dlna_client
