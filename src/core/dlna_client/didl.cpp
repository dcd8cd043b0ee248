#include "core/dlna_client/didl.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "core/network_player/upnp_control.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/md5.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::dlna_client {

namespace {

namespace xml = helper::xml;

// The first element's text, unescaped and trimmed; none when there is no
// such element or its text is empty.
std::optional<std::string> non_empty_text(std::span<const xml::XmlElementSlice> elements) {
    if (elements.empty()) return std::nullopt;
    std::string text(helper::string::trim_white_space(xml::xml_unescape(elements.front().inner)));
    if (text.empty()) return std::nullopt;
    return text;
}

// A decimal floating-point number (no hexadecimal; inf and infinity read
// as infinite), trimmed first.
std::optional<double> read_number(std::string_view text) {
    const std::string_view t = helper::string::trim_white_space(text);
    if (t.empty()) return std::nullopt;
    std::string_view body = t;
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    if (helper::string::ascii_iequals(body, "inf") || helper::string::ascii_iequals(body, "infinity"))
        return t.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (char c : body)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    // strtod wants its text ended: a number's few digits are copied to the
    // stack (every attribute of every item of a walk is read here).
    char buffer[64];
    std::string long_text;
    const char* begin = buffer;
    if (t.size() < sizeof buffer) {
        std::memcpy(buffer, t.data(), t.size());
        buffer[t.size()] = '\0';
    } else {
        long_text = std::string(t);
        begin = long_text.c_str();
    }
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end != begin + t.size()) return std::nullopt;
    return value;
}

template <class T>
std::optional<T> positive_as(const std::optional<std::string_view>& text, double scale = 1.0) {
    if (!text) return std::nullopt;
    const auto x = read_number(*text);
    if (!x || !(*x > 0)) return std::nullopt;
    const double v = *x * scale;
    constexpr double top = static_cast<double>(std::numeric_limits<T>::max());
    if (v >= top) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// The first element's text, unescaped and trimmed, as a view of the reply
// or of `scratch`; none when there is no such element or its text is empty.
std::optional<std::string_view> non_empty_view(std::span<const xml::XmlElementSlice> elements, std::string& scratch) {
    if (elements.empty()) return std::nullopt;
    const auto text = helper::string::trim_white_space(xml::xml_unescaped_view(elements.front().inner, scratch));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::int64_t> year_of(const std::optional<std::string_view>& date) {
    if (!date || date->size() < 4) return std::nullopt;
    std::string_view four = date->substr(0, 4);
    const bool negative = four.front() == '-';
    std::string_view digits = four;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::int64_t year = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        year = year * 10 + (c - '0');
    }
    return negative ? -year : year;
}

std::optional<std::string> joined_artists(std::span<const xml::XmlElementSlice> artists, bool album_artists) {
    std::optional<std::string> joined;
    for (const auto& artist : artists) {
        const auto role = xml::xml_attribute(artist.element, "role");
        const bool wanted = album_artists ? (role && helper::string::ascii_iequals(*role, "AlbumArtist"))
                                          : (!role || helper::string::ascii_iequals(*role, "performer"));
        if (!wanted) continue;
        const std::string text(helper::string::trim_white_space(xml::xml_unescape(artist.inner)));
        if (text.empty()) continue;
        if (joined)
            *joined += "; ";
        else
            joined.emplace();
        *joined += text;
    }
    return joined;
}

// The res element an item's track is read from: its start tag, its URL
// (text unescaped and trimmed, never empty) and its slice.
struct ChosenRes {
    const xml::XmlElementSlice* slice = nullptr;
    std::string_view start_tag;
    std::string url;
};

// An attribute of `start_tag`, unescaped, as a view of the tag or of
// `scratch` (valid until the next read into it).
std::optional<std::string_view> attribute_view(std::string_view start_tag, std::string_view name, std::string& scratch) {
    const auto raw = xml::xml_attribute_raw(start_tag, name);
    if (!raw) return std::nullopt;
    return xml::xml_unescaped_view(*raw, scratch);
}

std::optional<std::string> suffix_of(std::string_view start_tag, std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view ext = last.substr(dot + 1);
        bool plain = !ext.empty() && ext.size() <= 5;
        for (char c : ext)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) plain = false;
        if (plain) return helper::string::ascii_lower(ext);
    }
    std::string scratch;
    const std::string_view info = attribute_view(start_tag, "protocolInfo", scratch).value_or(std::string_view());
    std::string_view rest = info;
    std::string_view third;
    for (int field = 0; field < 3; ++field) {
        const auto colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        if (field == 2) third = piece;
        if (colon == std::string_view::npos) {
            if (field < 2) third = {};
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"audio/mp3", "mp3"},    {"audio/mpeg", "mp3"},    {"audio/mp4", "m4a"},   {"audio/m4a", "m4a"},
        {"audio/x-m4a", "m4a"},  {"audio/aac", "m4a"},     {"audio/flac", "flac"}, {"audio/x-flac", "flac"},
        {"audio/wav", "wav"},    {"audio/wave", "wav"},    {"audio/x-wav", "wav"}, {"audio/aiff", "aiff"},
        {"audio/x-aiff", "aiff"}, {"audio/ogg", "ogg"},    {"audio/x-ogg", "ogg"}, {"audio/dsf", "dsf"},
        {"audio/dsd", "dsf"},    {"audio/x-dsf", "dsf"},   {"audio/dff", "dff"},   {"audio/x-dff", "dff"},
        {"audio/x-ms-wma", "wma"},
    };
    for (const auto& [name, suffix] : kTypes)
        if (helper::string::ascii_iequals(third, name)) return std::string(suffix);
    return std::nullopt;
}

// The first audio res the server did not convert, else the first audio
// res; each is read in place, and only the chosen one's URL is copied.
std::optional<ChosenRes> pick_original_res(std::span<const helper::xml::XmlElementSlice> res_elements) {
    std::optional<ChosenRes> first;
    std::string url_scratch, info_scratch;
    for (const auto& res : res_elements) {
        const std::string_view url =
            helper::string::trim_white_space(xml::xml_unescaped_view(res.inner, url_scratch));
        if (url.empty()) continue;
        const std::string_view start_tag = xml::xml_start_tag(res.element);
        const auto info = attribute_view(start_tag, "protocolInfo", info_scratch);
        if (!info || (info->find("audio/") == std::string_view::npos && info->find("*:*") == std::string_view::npos))
            continue;
        const bool converted = info->find("DLNA.ORG_CI=1") != std::string_view::npos;
        if (!converted || !first) first = ChosenRes{&res, start_tag, std::string(url)};
        if (!converted) return first;
    }
    return first;
}

}  // namespace

std::optional<DidlRes> pick_original_didl_res(std::string_view inner) {
    return pick_original_didl_res(xml::xml_element_slices(inner, "res"));
}

std::optional<DidlRes> pick_original_didl_res(std::span<const helper::xml::XmlElementSlice> res_elements) {
    auto chosen = pick_original_res(res_elements);
    if (!chosen) return std::nullopt;
    return DidlRes{std::string(chosen->slice->element), std::move(chosen->url)};
}

std::string didl_album_id(std::string_view key) {
    // The tracks of an album come one after the other in a walk: the last
    // key's digest is kept by the thread.
    thread_local std::string last_key, last_id;
    if (!last_id.empty() && key == last_key) return last_id;
    last_id = helper::string::md5_hex(key).substr(0, 16);
    last_key = key;
    return last_id;
}

namespace {

// The item's child elements each field reads, in the order of kFieldNames.
enum Field { kClass, kRes, kArtist, kCreator, kAlbumArtist, kAlbum, kTitle, kDate, kGenre, kTrack, kDisc, kCover };
constexpr std::array<std::string_view, 12> kFieldNames = {
    "class", "res",  "artist", "creator",             "albumArtist",        "album",
    "title", "date", "genre",  "originalTrackNumber", "originalDiscNumber", "albumArtURI"};
using ItemFields = std::vector<std::vector<xml::XmlElementSlice>>;

std::optional<remote::RemoteSong> song_of_fields(const helper::xml::XmlElementSlice& item, const ItemFields& fields,
                                                 std::string_view folder_path, std::string_view folder_key,
                                                 std::string* resource_url) {
    if (fields[kClass].empty()) return std::nullopt;
    std::string scratch;
    const std::string_view cls =
        helper::string::trim_white_space(xml::xml_unescaped_view(fields[kClass].front().inner, scratch));
    if (!cls.starts_with("object.item.audioItem")) return std::nullopt;
    auto id = xml::xml_attribute(item.element, "id");
    if (!id) return std::nullopt;
    auto res = pick_original_res(fields[kRes]);
    if (!res) return std::nullopt;

    remote::RemoteSong song;
    song.artist = joined_artists(fields[kArtist], false);
    if (!song.artist) song.artist = non_empty_text(fields[kCreator]);
    song.album_artist = joined_artists(fields[kArtist], true);
    if (!song.album_artist) song.album_artist = non_empty_text(fields[kAlbumArtist]);
    song.album = non_empty_text(fields[kAlbum]);
    song.title = non_empty_text(fields[kTitle]).value_or(*id);
    song.year = year_of(non_empty_view(fields[kDate], scratch));
    song.genre = non_empty_text(fields[kGenre]);
    song.track = positive_as<std::uint16_t>(non_empty_view(fields[kTrack], scratch));
    song.disc = positive_as<std::uint16_t>(non_empty_view(fields[kDisc], scratch));
    song.cover_art = non_empty_text(fields[kCover]);
    song.suffix = suffix_of(res->start_tag, res->url);

    std::string key;
    if (song.album) {
        key = song.album_artist ? *song.album_artist : song.artist.value_or(std::string());
        key += '\x01';
        key += *song.album;
    } else {
        key = std::string(folder_key);
    }
    song.album_id = didl_album_id(key);

    // Each value is read from the start tag in place and used before the
    // next one is read.
    const auto attribute = [&](std::string_view name) { return attribute_view(res->start_tag, name, scratch); };
    if (const auto duration = attribute("duration"))
        if (const auto seconds = network_player::parse_upnp_time(*duration); seconds && *seconds > 0)
            song.duration = *seconds;
    song.bit_rate = positive_as<std::uint32_t>(attribute("bitrate"), 8.0 / 1000.0);
    song.bit_depth = positive_as<std::uint32_t>(attribute("bitsPerSample"));
    song.sampling_rate = positive_as<std::uint32_t>(attribute("sampleFrequency"));
    song.channels = positive_as<std::uint32_t>(attribute("nrAudioChannels"));
    song.size = positive_as<std::int64_t>(attribute("size"));

    std::string path(folder_path);
    path += '/';
    path += song.title;
    if (song.suffix) {
        path += '.';
        path += *song.suffix;
    }
    song.server_path = std::move(path);
    // The path that stores the track escapes it (remote_track_path).
    song.id = std::move(*id);
    if (resource_url) *resource_url = std::move(res->url);
    return song;
}

}  // namespace

std::optional<remote::RemoteSong> parse_didl_item(const helper::xml::XmlElementSlice& item,
                                                  std::string_view folder_path, std::string_view folder_key,
                                                  std::string* resource_url) {
    // One pass over the item finds every field's elements; each name's list
    // is what a scan for that name alone would find.
    return song_of_fields(item, xml::xml_element_slices_of(item.inner, kFieldNames), folder_path, folder_key,
                          resource_url);
}

std::optional<remote::RemoteSong> parse_didl_item_field_by_field(const helper::xml::XmlElementSlice& item,
                                                                 std::string_view folder_path,
                                                                 std::string_view folder_key) {
    ItemFields fields;
    fields.reserve(kFieldNames.size());
    for (std::string_view name : kFieldNames) fields.push_back(xml::xml_element_slices(item.inner, name));
    return song_of_fields(item, fields, folder_path, folder_key, nullptr);
}

}  // namespace tavrelo::core::dlna_client
