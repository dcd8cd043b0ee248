#pragma once
// Subsonic song objects (of search3, getAlbum and getPlaylist replies) read
// into the track record all servers share. Nothing here fails: what cannot
// be read is left out.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/remote/json_fields.hpp"
#include "core/remote/remote_song.hpp"

namespace tavrelo::core::subsonic {

using remote::RemoteSong;

// The members of a song object that make its track.
enum class SongMember : std::uint8_t {
    is_video,
    is_dir,
    id,
    artists,
    artist,
    display_artist,
    display_album_artist,
    album_artists,
    title,
    album_id,
    parent,
    album,
    year,
    genre,
    track,
    disc_number,
    duration,
    bit_rate,
    bit_depth,
    sampling_rate,
    channel_count,
    suffix,
    size,
    cover_art,
    user_rating,
    starred,
    path,
};
inline constexpr std::size_t kSongMemberCount = static_cast<std::size_t>(SongMember::path) + 1;

// The member a key names, if it is one of them ("isVideo", "discNumber" …).
std::optional<SongMember> song_member_of_key(std::string_view key) noexcept;

// What one song object holds of those members; the two artist lists are
// given as their joined names (see join_artist_names).
struct SongFields {
    std::array<remote::json_fields::JsonScalar, kSongMemberCount> members{};
    std::optional<std::string_view> artist_names;
    std::optional<std::string_view> album_artist_names;

    const remote::json_fields::JsonScalar& operator[](SongMember m) const noexcept {
        return members[static_cast<std::size_t>(m)];
    }
};

// None for what is no song: a video, a folder, no id.
std::optional<RemoteSong> song_from_fields(const SongFields& fields);
// The same reading into `song`, a song as default-constructed (a page's
// next place); false, with `song` to be dropped, for what is no song.
bool song_from_fields(const SongFields& fields, RemoteSong& song);

// None for what is no song: not an object, a video, a folder, no id.
std::optional<RemoteSong> parse_subsonic_song(const boost::json::value& element);
// The songs of an array, rejected elements skipped; empty for anything else.
std::vector<RemoteSong> parse_subsonic_song_list(const boost::json::value* list);
// The non-blank "name" strings of an array of objects, joined by "; ".
std::optional<std::string> join_artist_names(const boost::json::value* list);
// A non-empty string unchanged, or a number's JSON text.
std::optional<std::string> json_id_text(const boost::json::value& value);

}  // namespace tavrelo::core::subsonic
