/*
 * Reads one song object into a RemoteSong in two steps: its wanted members are gathered into
 * SongFields, then song_from_fields decides whether they make a song and fills the record.
 * parse_subsonic_song gathers from a built JSON value, while song_member_of_key finds the slot for
 * a single key. The fallbacks between members live in song_from_fields, the joining of artist
 * lists in join_artist_names, and the two are tied by the "; " separator. The joined names are
 * held as views, so the strings behind them must last until song_from_fields returns.
 */
#include "core/subsonic/songs.hpp"

#include <cstring>

#include <boost/json/object.hpp>

#include "helper/string/ascii.hpp"

namespace tavrelo::core::subsonic {

namespace jf = remote::json_fields;

namespace {

// Row i must belong to the enumerator of value i: parse_subsonic_song stores what it finds under
// row i's key in members[i], and SongFields reads it back by enumerator. Two swapped rows would
// put, say, the album's text where the title is read.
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

}  // namespace

// The match is exact and case-sensitive, so "albumid" names nothing. A new member needs a line
// here as well as a row in kSongMemberNames, as neither is derived from the other.
std::optional<SongMember> song_member_of_key(std::string_view key) noexcept {
    // By length, then by a comparison of that fixed length: every key of
    // every song of a catalogue comes here.
    using M = SongMember;
    // N counts the literal's closing zero, so N - 1 bytes are compared and the key's own length is
    // not looked at. A name must therefore stand under the case of its length: "year" under 5
    // would match any five-byte key that begins with it, and under 2 it would read past the key's
    // end.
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

namespace {

// The readers of json_fields written straight into the song's own strings:
// a page's songs are made in the place they are kept, with no text built
// apart and moved in (every song of a catalogue comes here).
bool assign_id_text(const jf::JsonScalar& v, std::string& out) {
    if (v.kind == jf::JsonScalar::Kind::string) {
        if (v.text.empty()) return false;
        out.assign(v.text);
        return true;
    }
    auto text = jf::id_text(v);
    if (!text) return false;
    out = std::move(*text);
    return true;
}

// The string inside the optional is written directly, so it has to exist first. A failed reading
// resets it, even if it held a value before, so that a missing id does not show as an empty one.
bool assign_id_text(const jf::JsonScalar& v, std::optional<std::string>& out) {
    if (!out) out.emplace();
    if (assign_id_text(v, *out)) return true;
    out.reset();
    return false;
}

// On failure `out` keeps what it had, which lets callers chain fallbacks. On success the trimmed
// text is stored, "  Rock " as "Rock"; a value that is no string counts as missing.
bool assign_trimmed(const jf::JsonScalar& v, std::optional<std::string>& out) {
    if (v.kind != jf::JsonScalar::Kind::string) return false;
    const auto trimmed = helper::string::trim_white_space(v.text);
    if (trimmed.empty()) return false;
    out.emplace(trimmed);
    return true;
}

}  // namespace

// Both refusals come before the first write to `song`, and once the id is stored nothing fails any
// more. Several fields are written only when their member is usable, so a song used before would
// keep its former artist or genre.
bool song_from_fields(const SongFields& f, RemoteSong& song) {
    using M = SongMember;
    // Only a JSON true counts; the string "true" does not make an entry a video or a folder.
    const auto is_true = [&](M m) { return f[m].kind == jf::JsonScalar::Kind::boolean && f[m].flag; };
    if (is_true(M::is_video) || is_true(M::is_dir)) return false;
    if (!assign_id_text(f[M::id], song.id)) return false;

    // The joined list wins only if it holds a ';', which join_artist_names puts between two names:
    // "Ana; Ben" is taken over an artist of "Ana". With one plain name the list is passed over for
    // artist, then displayArtist.
    if (f.artist_names && f.artist_names->find(';') != std::string_view::npos)
        song.artist.emplace(*f.artist_names);
    else if (!assign_trimmed(f[M::artist], song.artist))
        assign_trimmed(f[M::display_artist], song.artist);
    // Here the display text comes first, and the joined list serves when that is missing or blank,
    // even with a single name.
    if (!assign_trimmed(f[M::display_album_artist], song.album_artist) && f.album_artist_names)
        song.album_artist.emplace(*f.album_artist_names);
    // The fallback copies the id, so the id has to be read before the title.
    if (f[M::title].kind == jf::JsonScalar::Kind::string &&
        !helper::string::trim_white_space(f[M::title].text).empty())
        song.title.assign(helper::string::trim_white_space(f[M::title].text));
    else
        song.title = song.id;
    if (!assign_id_text(f[M::album_id], song.album_id)) assign_id_text(f[M::parent], song.album_id);
    assign_trimmed(f[M::album], song.album);
    song.year = jf::positive_as<std::int64_t>(f[M::year]);
    assign_trimmed(f[M::genre], song.genre);
    song.track = jf::positive_as<std::uint16_t>(f[M::track]);
    song.disc = jf::positive_as<std::uint16_t>(f[M::disc_number]);
    song.duration = jf::positive_number(f[M::duration]);
    song.bit_rate = jf::positive_as<std::uint32_t>(f[M::bit_rate]);
    song.bit_depth = jf::positive_as<std::uint32_t>(f[M::bit_depth]);
    song.sampling_rate = jf::positive_as<std::uint32_t>(f[M::sampling_rate]);
    song.channels = jf::positive_as<std::uint32_t>(f[M::channel_count]);
    if (assign_trimmed(f[M::suffix], song.suffix))
        for (char& c : *song.suffix) c = helper::string::ascii_lower_char(c);
    song.size = jf::positive_as<std::int64_t>(f[M::size]);
    assign_id_text(f[M::cover_art], song.cover_art);
    song.user_rating = jf::positive_number(f[M::user_rating]);
    // Presence decides, not content: a missing member or a null means not starred, and any other
    // kind means starred.
    const auto starred = f[M::starred].kind;
    song.starred = starred != jf::JsonScalar::Kind::absent && starred != jf::JsonScalar::Kind::null;
    assign_trimmed(f[M::path], song.server_path);
    return true;
}

std::optional<RemoteSong> song_from_fields(const SongFields& f) {
    RemoteSong song;
    if (!song_from_fields(f, song)) return std::nullopt;
    return song;
}

std::optional<RemoteSong> parse_subsonic_song(const boost::json::value& element) {
    const auto* o = element.if_object();
    if (!o) return std::nullopt;
    SongFields fields;
    for (std::size_t i = 0; i < kSongMemberCount; ++i) fields.members[i] = jf::scalar_of(o->if_contains(kSongMemberNames[i].key));
    // These strings must outlive the call below, since `fields` only views them. A list without
    // usable names leaves its view unset, which song_from_fields tells apart from a text.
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

// A name is trimmed for the blank test but appended as it stands. The names "Ana", " " and "Ben"
// give "Ana; Ben"; a list with no usable name gives none, not an empty string.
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
