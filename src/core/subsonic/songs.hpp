#pragma once
// Subsonic song objects (of search3, getAlbum and getPlaylist replies) read
// into the track record all servers share. Nothing here fails: what cannot
// be read is left out.

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/remote/remote_song.hpp"

namespace tavrelo::core::subsonic {

using remote::RemoteSong;

// None for what is no song: not an object, a video, a folder, no id.
std::optional<RemoteSong> parse_subsonic_song(const boost::json::value& element);
// The songs of an array, rejected elements skipped; empty for anything else.
std::vector<RemoteSong> parse_subsonic_song_list(const boost::json::value* list);
// The non-blank "name" strings of an array of objects, joined by "; ".
std::optional<std::string> join_artist_names(const boost::json::value* list);
// A non-empty string unchanged, or a number's JSON text.
std::optional<std::string> json_id_text(const boost::json::value& value);

}  // namespace tavrelo::core::subsonic
