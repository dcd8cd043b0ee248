/*
 * Builds DIDL-Lite XML by appending to a single string, with one builder for library tracks and
 * one for live stations. Both write the wrapper, title and class, then one res element holding the
 * stream address. Apart from the title, optional facts that are absent leave no element or
 * attribute behind. Texts supplied by the caller pass through xml_escape before insertion, and
 * didl_duration formats the track length.
 */
#include "core/network_player/didl_lite.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "helper/xml/xml.hpp"

namespace tavrelo::core::network_player {

namespace {

using helper::xml::xml_escape;

// `escaped` goes in verbatim, so callers must run xml_escape on free text first; `name` is written
// as given in both tags.
void append_element(std::string& out, std::string_view name, std::string_view escaped) {
    out += '<';
    out += name;
    out += '>';
    out += escaped;
    out += "</";
    out += name;
    out += '>';
}

}  // namespace

std::string didl_duration(double seconds) {
    const double rounded = std::round(seconds);
    std::uint64_t s = 0;
    // The constant is 2^64: converting a double this large to uint64_t would be undefined.
    // Negative and NaN inputs fail both tests and stay 0.
    if (rounded >= 18446744073709551616.0)
        s = std::numeric_limits<std::uint64_t>::max();
    else if (rounded > 0)
        s = static_cast<std::uint64_t>(rounded);
    // 245.5 rounds to 246 and gives "0:04:06.000"; hours are neither padded nor wrapped.
    return fmt::format("{}:{:02}:{:02}.000", s / 3600, (s / 60) % 60, s % 60);
}

std::string build_didl_lite_item(const RendererMedia& info, const std::string& stream_url, const std::string& mime) {
    std::string out;
    out.reserve(1024);
    out += R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/")"
           R"( xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">)"
           R"(<item id="0" parentID="-1" restricted="1">)";
    append_element(out, "dc:title", xml_escape(info.title.value_or(std::string())));
    if (info.artist) {
        const std::string artist = xml_escape(*info.artist);
        append_element(out, "dc:creator", artist);
        append_element(out, "upnp:artist", artist);
    }
    if (info.album_artist) {
        // Written out by hand because append_element would repeat the role attribute in the
        // closing tag.
        out += R"(<upnp:artist role="AlbumArtist">)";
        out += xml_escape(*info.album_artist);
        out += "</upnp:artist>";
    }
    if (info.album) append_element(out, "upnp:album", xml_escape(*info.album));
    if (info.picture_url) append_element(out, "upnp:albumArtURI", xml_escape(*info.picture_url));
    append_element(out, "upnp:class", "object.item.audioItem.musicTrack");
    out += R"(<res protocolInfo="http-get:*:)";
    out += xml_escape(mime);
    out += ':';
    out += kDlnaTrackFeatures;
    out += '"';
    // A zero length drops the attribute, as zero bits per sample does below, but a size of 0 is
    // still written.
    if (info.duration && *info.duration > 0) out += fmt::format(R"( duration="{}")", didl_duration(*info.duration));
    if (info.size) out += fmt::format(R"( size="{}")", *info.size);
    if (info.sample_rate) out += fmt::format(R"( sampleFrequency="{}")", *info.sample_rate);
    if (info.bits_per_sample && *info.bits_per_sample != 0)
        out += fmt::format(R"( bitsPerSample="{}")", *info.bits_per_sample);
    if (info.channels) out += fmt::format(R"( nrAudioChannels="{}")", *info.channels);
    out += '>';
    out += xml_escape(stream_url);
    out += "</res></item></DIDL-Lite>";
    return out;
}

std::string radio_didl_metadata(const std::string& title, const std::string& url, const std::string& mime,
                                const std::optional<std::string>& picture_url) {
    std::string out;
    out.reserve(512);
    out += R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/")"
           R"( xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">)"
           R"(<item id="0" parentID="-1" restricted="1">)";
    append_element(out, "dc:title", xml_escape(title));
    if (picture_url) append_element(out, "upnp:albumArtURI", xml_escape(*picture_url));
    append_element(out, "upnp:class", "object.item.audioItem.audioBroadcast");
    out += R"(<res protocolInfo="http-get:*:)";
    out += xml_escape(mime);
    // The fourth protocolInfo field is "*" here, where a track carries kDlnaTrackFeatures.
    out += R"(:*">)";
    out += xml_escape(url);
    out += "</res></item></DIDL-Lite>";
    return out;
}

}  // namespace tavrelo::core::network_player
