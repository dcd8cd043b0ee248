#include "core/subsonic/songs.hpp"

#include <cstring>

#include <boost/json/object.hpp>

#include "helper/string/ascii.hpp"

namespace tavrelo::core::subsonic {

namespace jf = remote::json_fields;

namespace {

struct SongMemberName {
    std::string_view key;
    SongMember member;
};

// In the order of SongMember.
constexpr std::array<SongMemberName, kSongMemberCount> kSongMemberNames{{
    {"isVideo", SongMember::is_video},
    {"isDir", SongMember::is_dir},
    {"id", SongMember::id},
    {"artists", SongMember::artists},
    {"artist", SongMember::artist},
    {"displayArtist", SongMember::display_artist},
    {"displayAlbumArtist", SongMember::display_album_artist},
    {"albumArtists", SongMember::album_artists},
    {"title", SongMember::title},
    {"albumId", SongMember::album_id},
    {"parent", SongMember::parent},
    {"album", SongMember::album},
    {"year", SongMember::year},
    {"genre", SongMember::genre},
    {"track", SongMember::track},
    {"discNumber", SongMember::disc_number},
    {"duration", SongMember::duration},
    {"bitRate", SongMember::bit_rate},
    {"bitDepth", SongMember::bit_depth},
    {"samplingRate", SongMember::sampling_rate},
    {"channelCount", SongMember::channel_count},
    {"suffix", SongMember::suffix},
    {"size", SongMember::size},
    {"coverArt", SongMember::cover_art},
    {"userRating", SongMember::user_rating},
    {"starred", SongMember::starred},
    {"path", SongMember::path},
}};

std::optional<std::string> owned_names(const std::optional<std::string_view>& names) {
    if (!names) return std::nullopt;
    return std::string(*names);
}

}  // namespace

std::optional<SongMember> song_member_of_key(std::string_view key) noexcept {
    // By length, then by a comparison of that fixed length: every key of
    // every song of a catalogue comes here.
    using M = SongMember;
    const auto is = [&]<std::size_t N>(const char (&name)[N]) { return std::memcmp(key.data(), name, N - 1) == 0; };
    switch (key.size()) {
        case 2: if (is("id")) return M::id; break;
        case 4:
            if (is("year")) return M::year;
            if (is("size")) return M::size;
            if (is("path")) return M::path;
            break;
        case 5:
            if (is("title")) return M::title;
            if (is("album")) return M::album;
            if (is("track")) return M::track;
            if (is("genre")) return M::genre;
            if (is("isDir")) return M::is_dir;
            break;
        case 6:
            if (is("artist")) return M::artist;
            if (is("parent")) return M::parent;
            if (is("suffix")) return M::suffix;
            break;
        case 7:
            if (is("albumId")) return M::album_id;
            if (is("bitRate")) return M::bit_rate;
            if (is("starred")) return M::starred;
            if (is("artists")) return M::artists;
            if (is("isVideo")) return M::is_video;
            break;
        case 8:
            if (is("duration")) return M::duration;
            if (is("coverArt")) return M::cover_art;
            if (is("bitDepth")) return M::bit_depth;
            break;
        case 10:
            if (is("discNumber")) return M::disc_number;
            if (is("userRating")) return M::user_rating;
            break;
        case 12:
            if (is("samplingRate")) return M::sampling_rate;
            if (is("channelCount")) return M::channel_count;
            if (is("albumArtists")) return M::album_artists;
            break;
        case 13: if (is("displayArtist")) return M::display_artist; break;
        case 18: if (is("displayAlbumArtist")) return M::display_album_artist; break;
        default: break;
    }
    return std::nullopt;
}

std::optional<RemoteSong> song_from_fields(const SongFields& f) {
    using M = SongMember;
    const auto is_true = [&](M m) { return f[m].kind == jf::JsonScalar::Kind::boolean && f[m].flag; };
    if (is_true(M::is_video) || is_true(M::is_dir)) return std::nullopt;
    auto id = jf::id_text(f[M::id]);
    if (!id) return std::nullopt;

    RemoteSong song;
    song.id = std::move(*id);
    if (f.artist_names && f.artist_names->find(';') != std::string_view::npos)
        song.artist = std::string(*f.artist_names);
    else if (auto artist = jf::trimmed_text(f[M::artist]))
        song.artist = std::move(artist);
    else
        song.artist = jf::trimmed_text(f[M::display_artist]);
    song.album_artist = jf::trimmed_text(f[M::display_album_artist]);
    if (!song.album_artist) song.album_artist = owned_names(f.album_artist_names);
    song.title = jf::trimmed_text(f[M::title]).value_or(song.id);
    song.album_id = jf::id_text(f[M::album_id]);
    if (!song.album_id) song.album_id = jf::id_text(f[M::parent]);
    song.album = jf::trimmed_text(f[M::album]);
    song.year = jf::positive_as<std::int64_t>(f[M::year]);
    song.genre = jf::trimmed_text(f[M::genre]);
    song.track = jf::positive_as<std::uint16_t>(f[M::track]);
    song.disc = jf::positive_as<std::uint16_t>(f[M::disc_number]);
    song.duration = jf::positive_number(f[M::duration]);
    song.bit_rate = jf::positive_as<std::uint32_t>(f[M::bit_rate]);
    song.bit_depth = jf::positive_as<std::uint32_t>(f[M::bit_depth]);
    song.sampling_rate = jf::positive_as<std::uint32_t>(f[M::sampling_rate]);
    song.channels = jf::positive_as<std::uint32_t>(f[M::channel_count]);
    if (auto suffix = jf::trimmed_text(f[M::suffix])) song.suffix = helper::string::ascii_lower(*suffix);
    song.size = jf::positive_as<std::int64_t>(f[M::size]);
    song.cover_art = jf::id_text(f[M::cover_art]);
    song.user_rating = jf::positive_number(f[M::user_rating]);
    const auto starred = f[M::starred].kind;
    song.starred = starred != jf::JsonScalar::Kind::absent && starred != jf::JsonScalar::Kind::null;
    song.server_path = jf::trimmed_text(f[M::path]);
    return song;
}

std::optional<RemoteSong> parse_subsonic_song(const boost::json::value& element) {
    const auto* o = element.if_object();
    if (!o) return std::nullopt;
    SongFields fields;
    for (std::size_t i = 0; i < kSongMemberCount; ++i) fields.members[i] = jf::scalar_of(o->if_contains(kSongMemberNames[i].key));
    const auto artists = join_artist_names(o->if_contains("artists"));
    const auto album_artists = join_artist_names(o->if_contains("albumArtists"));
    if (artists) fields.artist_names = *artists;
    if (album_artists) fields.album_artist_names = *album_artists;
    return song_from_fields(fields);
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
