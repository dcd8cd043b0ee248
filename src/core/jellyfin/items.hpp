#pragma once
// Jellyfin JSON items read into the track record all servers share, and a
// user's views read into music folders. Nothing here fails.

#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "core/remote/client.hpp"
#include "core/remote/remote_song.hpp"

namespace tavrelo::core::jellyfin {

using remote::RemoteSong;

// None when the item is no object or has no usable "Id".
std::optional<RemoteSong> parse_jellyfin_item(const boost::json::value& item);

// The views whose "CollectionType" is exactly "music" and whose "Id" is a
// text; "Musique" for one without a text "Name".
std::vector<remote::RemoteFolder> parse_jellyfin_views(const boost::json::value* items);

}  // namespace tavrelo::core::jellyfin
