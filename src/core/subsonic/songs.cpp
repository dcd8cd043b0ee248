#include "core/subsonic/songs.hpp"

#include <boost/json/object.hpp>

#include "core/remote/json_fields.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::subsonic {

namespace jf = remote::json_fields;

std::optional<RemoteSong> parse_subsonic_song(const boost::json::value& element) {
    const auto* o = element.if_object();
    if (!o) return std::nullopt;
    const auto is_true = [&](std::string_view key) {
        const auto* v = o->if_contains(key);
        return v && v->is_bool() && v->get_bool();
    };
    if (is_true("isVideo") || is_true("isDir")) return std::nullopt;
    auto id = jf::id_text(o->if_contains("id"));
    if (!id) return std::nullopt;

    RemoteSong song;
    song.id = std::move(*id);
    if (auto joined = join_artist_names(o->if_contains("artists")); joined && joined->find(';') != std::string::npos)
        song.artist = std::move(joined);
    else if (auto artist = jf::trimmed_text(o->if_contains("artist")))
        song.artist = std::move(artist);
    else
        song.artist = jf::trimmed_text(o->if_contains("displayArtist"));
    song.album_artist = jf::trimmed_text(o->if_contains("displayAlbumArtist"));
    if (!song.album_artist) song.album_artist = join_artist_names(o->if_contains("albumArtists"));
    song.title = jf::trimmed_text(o->if_contains("title")).value_or(song.id);
    song.album_id = jf::id_text(o->if_contains("albumId"));
    if (!song.album_id) song.album_id = jf::id_text(o->if_contains("parent"));
    song.album = jf::trimmed_text(o->if_contains("album"));
    song.year = jf::positive_as<std::int64_t>(o->if_contains("year"));
    song.genre = jf::trimmed_text(o->if_contains("genre"));
    song.track = jf::positive_as<std::uint16_t>(o->if_contains("track"));
    song.disc = jf::positive_as<std::uint16_t>(o->if_contains("discNumber"));
    song.duration = jf::positive_number(o->if_contains("duration"));
    song.bit_rate = jf::positive_as<std::uint32_t>(o->if_contains("bitRate"));
    song.bit_depth = jf::positive_as<std::uint32_t>(o->if_contains("bitDepth"));
    song.sampling_rate = jf::positive_as<std::uint32_t>(o->if_contains("samplingRate"));
    song.channels = jf::positive_as<std::uint32_t>(o->if_contains("channelCount"));
    if (auto suffix = jf::trimmed_text(o->if_contains("suffix"))) song.suffix = helper::string::ascii_lower(*suffix);
    song.size = jf::positive_as<std::int64_t>(o->if_contains("size"));
    song.cover_art = jf::id_text(o->if_contains("coverArt"));
    song.user_rating = jf::positive_number(o->if_contains("userRating"));
    const auto* starred = o->if_contains("starred");
    song.starred = starred && !starred->is_null();
    song.server_path = jf::trimmed_text(o->if_contains("path"));
    return song;
}

std::vector<RemoteSong> parse_subsonic_song_list(const boost::json::value* list) {
    std::vector<RemoteSong> songs;
    const auto* array = list ? list->if_array() : nullptr;
    if (!array) return songs;
    songs.reserve(array->size());
    for (const auto& element : *array)
        if (auto song = parse_subsonic_song(element)) songs.push_back(std::move(*song));
    return songs;
}

std::optional<std::string> join_artist_names(const boost::json::value* list) {
    const auto* array = list ? list->if_array() : nullptr;
    if (!array) return std::nullopt;
    std::optional<std::string> joined;
    for (const auto& element : *array) {
        const auto* o = element.if_object();
        const auto* name = o ? o->if_contains("name") : nullptr;
        if (!name || !name->is_string() || helper::string::trim_white_space(name->get_string()).empty()) continue;
        if (joined)
            *joined += "; ";
        else
            joined.emplace();
        *joined += name->get_string();
    }
    return joined;
}

std::optional<std::string> json_id_text(const boost::json::value& value) { return jf::id_text(&value); }

}  // namespace tavrelo::core::subsonic
