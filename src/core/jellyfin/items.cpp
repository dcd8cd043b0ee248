/*
 * Reads Jellyfin's JSON into shared records without trusting its shape. parse_jellyfin_item takes
 * the general fields from the item, then goes down to its first media source and that source's
 * first audio stream for the technical ones. A missing or mistyped optional field leaves its
 * counterpart unset or on a fallback; a missing id rejects the whole item. parse_jellyfin_views
 * filters a list in the same tolerant way, skipping entries it cannot use.
 */
#include "core/jellyfin/items.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "core/remote/json_fields.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::jellyfin {

namespace jf = remote::json_fields;

namespace {

// The pointer returned leads into `item` and lives no longer than it. Later sources are not tried
// when the first is not an object.
const boost::json::object* first_source(const boost::json::object& item) {
    const auto* sources = item.if_contains("MediaSources");
    const auto* array = sources ? sources->if_array() : nullptr;
    if (!array || array->empty()) return nullptr;
    return (*array)[0].if_object();
}

const boost::json::object* audio_stream(const boost::json::object& source) {
    const auto* streams = source.if_contains("MediaStreams");
    const auto* array = streams ? streams->if_array() : nullptr;
    if (!array) return nullptr;
    // The list can mix stream types, so the first entry is not assumed to be the sound: the search
    // goes on until "Type" is exactly "Audio".
    for (const auto& element : *array) {
        const auto* o = element.if_object();
        if (!o) continue;
        const auto* type = o->if_contains("Type");
        if (type && type->is_string() && type->get_string() == "Audio") return o;
    }
    return nullptr;
}

}  // namespace

std::optional<RemoteSong> parse_jellyfin_item(const boost::json::value& value) {
    const auto* item = value.if_object();
    if (!item) return std::nullopt;
    // if_contains gives null for a missing key, and the jf readers are handed that pointer
    // directly, so absence needs no separate test here.
    auto id = jf::trimmed_text(item->if_contains("Id"));
    if (!id) return std::nullopt;

    RemoteSong song;
    song.id = std::move(*id);
    song.album_id = jf::trimmed_text(item->if_contains("AlbumId"));
    // Falls back to song.id, not to `id`, which was moved from two lines earlier; the id must
    // therefore be stored first.
    song.title = jf::trimmed_text(item->if_contains("Name")).value_or(song.id);
    if (const auto* artists = item->if_contains("Artists"); artists && artists->is_array()) {
        for (const auto& a : artists->get_array()) {
            if (!a.is_string()) continue;
            // An engaged `artist` marks that a name was already written, so the separator goes
            // between names: ["A", 3, "B"] gives "A; B". With no text in the array, `artist` stays
            // absent.
            if (song.artist)
                *song.artist += "; ";
            else
                song.artist.emplace();
            *song.artist += a.get_string();
        }
    }
    song.album = jf::trimmed_text(item->if_contains("Album"));
    song.album_artist = jf::trimmed_text(item->if_contains("AlbumArtist"));
    song.year = jf::positive_as<std::int64_t>(item->if_contains("ProductionYear"));
    // The first genre alone counts; if it is not a text, later ones are not looked at.
    if (const auto* genres = item->if_contains("Genres"); genres && genres->is_array() && !genres->get_array().empty())
        if (const auto& first = genres->get_array()[0]; first.is_string()) song.genre = std::string(first.get_string());
    song.track = jf::positive_as<std::uint16_t>(item->if_contains("IndexNumber"));
    song.disc = jf::positive_as<std::uint16_t>(item->if_contains("ParentIndexNumber"));
    // Ticks last 100 ns, ten million to the second: 2150000000 ticks are 215.0 s.
    if (auto ticks = jf::positive_number(item->if_contains("RunTimeTicks"))) song.duration = *ticks / 10'000'000.0;

    const auto* source = first_source(*item);
    const boost::json::value* container = nullptr;
    if (source) {
        // Bits per second become kilobits per second: 320000 is stored as 320.
        if (auto bits = jf::positive_number(source->if_contains("Bitrate")))
            song.bit_rate = jf::clamp_truncate<std::uint32_t>(*bits / 1000.0);
        song.size = jf::positive_as<std::int64_t>(source->if_contains("Size"));
        // Kept as a pointer into the JSON until both places have been tried. The source's
        // container wins; the item's own is read when the source has none or it is not a text.
        if (const auto* c = source->if_contains("Container"); c && c->is_string()) container = c;
        if (const auto* stream = audio_stream(*source)) {
            song.bit_depth = jf::positive_as<std::uint32_t>(stream->if_contains("BitDepth"));
            song.sampling_rate = jf::positive_as<std::uint32_t>(stream->if_contains("SampleRate"));
            song.channels = jf::positive_as<std::uint32_t>(stream->if_contains("Channels"));
        }
    }
    if (!container)
        if (const auto* c = item->if_contains("Container"); c && c->is_string()) container = c;
    // Lower-cased so that "FLAC" and "flac" give the same suffix.
    if (container) song.suffix = helper::string::ascii_lower(container->get_string());

    // cover_art receives the id of the item that owns the picture, not the image tag. An album
    // picture takes precedence; the track's own id is used when there is no album tag but a
    // "Primary" image of its own.
    if (const auto* tag = item->if_contains("AlbumPrimaryImageTag"); tag && !tag->is_null()) {
        song.cover_art = song.album_id;
    } else if (const auto* tags = item->if_contains("ImageTags");
               tags && tags->is_object() && tags->get_object().contains("Primary")) {
        song.cover_art = song.id;
    }
    // Anything but a true boolean type leaves `starred` at its default.
    if (const auto* user = item->if_contains("UserData"); user && user->is_object())
        if (const auto* fav = user->get_object().if_contains("IsFavorite"); fav && fav->is_bool())
            song.starred = fav->get_bool();
    song.server_path = jf::trimmed_text(item->if_contains("Path"));
    return song;
}

std::vector<remote::RemoteFolder> parse_jellyfin_views(const boost::json::value* items) {
    std::vector<remote::RemoteFolder> folders;
    // A null pointer, as if_contains gives for a missing key, is answered like a non-array: with
    // an empty list.
    const auto* array = items ? items->if_array() : nullptr;
    if (!array) return folders;
    for (const auto& element : *array) {
        const auto* o = element.if_object();
        if (!o) continue;
        const auto* type = o->if_contains("CollectionType");
        // The comparison is case-sensitive, and a view with no "CollectionType" is skipped too.
        if (!type || !type->is_string() || type->get_string() != "music") continue;
        const auto* id = o->if_contains("Id");
        if (!id || !id->is_string()) continue;
        const auto* name = o->if_contains("Name");
        folders.push_back({std::string(id->get_string()),
                           name && name->is_string() ? std::string(name->get_string()) : std::string("Musique")});
    }
    return folders;
}

}  // namespace tavrelo::core::jellyfin
