/*
 * Builds the XML of browse answers and wraps such XML in SOAP envelopes, by appending to strings.
 * A DidlWriter puts the opening tag in its text at construction, takes one write call per
 * container or item in the order they should appear, and gives the closed text away in finish().
 * Titles, names and ids are escaped while they are appended; numbers, class names and other fixed
 * text go in raw. The SOAP functions share one envelope opening and one response builder, and
 * insert what they are given unchanged.
 */
#include "core/dlna_server/didl.hpp"

#include "helper/string/base64.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::dlna_server {

namespace {

using helper::xml::append_xml_escaped_attr;
using helper::xml::append_xml_escaped_text;

// The content goes in unescaped, so it suits class names, numbers and dates; a "<" or "&" in it
// would break the document. Catalogue text goes through text_element.
void element(std::string& out, std::string_view name, std::string_view content) {
    out += '<';
    out += name;
    out += '>';
    out += content;
    out += "</";
    out += name;
    out += '>';
}

// An element whose text is escaped on the way in.
void text_element(std::string& out, std::string_view name, std::string_view text) {
    out += '<';
    out += name;
    out += '>';
    append_xml_escaped_text(out, text);
    out += "</";
    out += name;
    out += '>';
}

// The value goes in raw, so a double quote in it would end the attribute early. Ids take
// escaped_attribute instead.
void attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

void escaped_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_xml_escaped_attr(out, value);
    out += '"';
}

// Leaves the container element open: the caller adds the inner elements and must append the
// closing tag itself.
void container_head(std::string& out, std::string_view id, std::string_view parent_id, std::uint32_t child_count) {
    out += "<container";
    escaped_attribute(out, "id", id);
    escaped_attribute(out, "parentID", parent_id);
    attribute(out, "childCount", std::to_string(child_count));
    attribute(out, "restricted", "1");
    out += '>';
}

}  // namespace

// With the opening tag written here, a writer that gets no entries still finishes as a
// well-formed, empty document.
DidlWriter::DidlWriter(std::string base_url) : base_url_(std::move(base_url)) {
    text_.reserve(2048);
    text_ += kDidlOpen;
}

// The title is escaped but `upnp_class` is not, so it must be free of markup characters.
void DidlWriter::write_container(std::string_view id, std::string_view parent_id, std::uint32_t child_count,
                                 std::string_view title, std::string_view upnp_class) {
    container_head(text_, id, parent_id, child_count);
    text_element(text_, "dc:title", title);
    element(text_, "upnp:class", upnp_class);
    text_ += "</container>";
}

void DidlWriter::write_folder_container(std::int64_t library_id, std::string_view name, std::string_view path,
                                        std::string_view parent_id) {
    // Base64url output has no "/", so a path of several levels stays a single segment of the id.
    const std::string id =
        "0/lib/" + std::to_string(library_id) + "/folders/" + helper::string::base64url_encode(path);
    // The child count is a fixed 1; the folder is not listed to find the real number.
    container_head(text_, id, parent_id, 1);
    text_element(text_, "dc:title", name);
    element(text_, "upnp:class", kFolderClass);
    text_ += "</container>";
}

void DidlWriter::write_album_container(std::int64_t library_id, const DlnaAlbum& album, std::string_view parent_id,
                                       std::string_view given_id) {
    // Library 3 and album "a1" give "0/lib/3/albums/a1". A given id is used whole, and the library
    // id then plays no part.
    const std::string id =
        given_id.empty() ? "0/lib/" + std::to_string(library_id) + "/albums/" + album.id : std::string(given_id);
    container_head(text_, id, parent_id, album.track_count);
    text_element(text_, "dc:title", album.title);
    element(text_, "upnp:class", kAlbumClass);
    const std::string_view artist = album.artist ? std::string_view(*album.artist) : kUnknownArtist;
    text_element(text_, "dc:creator", artist);
    text_element(text_, "upnp:artist", artist);
    // The catalogue has the year alone, so the date is filled up to the first of January: 1987
    // becomes "1987-01-01".
    if (album.year) element(text_, "dc:date", std::to_string(*album.year) + "-01-01");
    if (album.has_cover) write_album_art("album", album.id, album.cover_profile);
    text_ += "</container>";
}

// For 3725 seconds, 3725 / 3600 gives 1 hour, 3725 / 60 % 60 = 62 % 60 gives 2 minutes and 3725 %
// 60 gives 5 seconds. The fraction is constant because the input is whole seconds.
std::string didl_duration(std::uint32_t seconds) {
    const std::uint32_t hours = seconds / 3600;
    const std::uint32_t minutes = seconds / 60 % 60;
    const std::uint32_t secs = seconds % 60;
    std::string out = std::to_string(hours);
    out += ':';
    // Minutes and seconds stay below 60, so each quotient and remainder is one digit and maps to
    // one character.
    out += static_cast<char>('0' + minutes / 10);
    out += static_cast<char>('0' + minutes % 10);
    out += ':';
    out += static_cast<char>('0' + secs / 10);
    out += static_cast<char>('0' + secs % 10);
    out += ".000";
    return out;
}

void DidlWriter::write_track_item(const DlnaTrack& track, std::string_view parent_id) {
    // The id hangs off the parent, so a track met under an album and under a folder gets two ids.
    // The media URL below uses the track id alone and is the same for both.
    std::string id(parent_id);
    id += "/tracks/";
    id += track.id;
    text_ += "<item";
    escaped_attribute(text_, "id", id);
    escaped_attribute(text_, "parentID", parent_id);
    attribute(text_, "restricted", "1");
    text_ += '>';
    text_element(text_, "dc:title", track.title);
    element(text_, "upnp:class", kTrackClass);
    const std::string_view artist = track.artist ? std::string_view(*track.artist) : kUnknownArtist;
    text_element(text_, "dc:creator", artist);
    text_element(text_, "upnp:artist", artist);
    // A missing album or track number leaves its element out, whereas a missing artist is replaced
    // by kUnknownArtist.
    if (track.album) text_element(text_, "upnp:album", *track.album);
    if (track.track_number) element(text_, "upnp:originalTrackNumber", std::to_string(*track.track_number));

    text_ += "<res";
    // Written by hand because only the MIME type, the third of the four colon-separated fields,
    // needs escaping.
    text_ += " protocolInfo=\"http-get:*:";
    append_xml_escaped_attr(text_, track.mime_type);
    text_ += ':';
    text_ += kDlnaFeatures;
    text_ += '"';
    // An unknown value omits its attribute instead of announcing a zero.
    if (track.size) attribute(text_, "size", std::to_string(*track.size));
    if (track.duration_secs) attribute(text_, "duration", didl_duration(*track.duration_secs));
    // The attribute is in bytes per second and the track holds kbit/s, hence 1000 / 8 = 125: 320
    // becomes 40000. Widening to 64 bits first keeps the product from wrapping.
    if (track.bitrate) attribute(text_, "bitrate", std::to_string(std::uint64_t{*track.bitrate} * 125));
    if (track.sample_rate) attribute(text_, "sampleFrequency", std::to_string(*track.sample_rate));
    if (track.bits_per_sample) attribute(text_, "bitsPerSample", std::to_string(*track.bits_per_sample));
    if (track.channels) attribute(text_, "nrAudioChannels", std::to_string(unsigned{*track.channels}));
    text_ += '>';
    append_xml_escaped_text(text_, base_url_);
    text_ += "/media/";
    append_xml_escaped_text(text_, track.id);
    text_ += "</res>";
    if (track.has_cover) write_album_art("track", track.id, track.cover_profile);
    text_ += "</item>";
}

// The "<kind>:<id>" segment is split again by serve_dlna_cover at its first colon, so the kind
// must be one of the lowercase names known there.
void DidlWriter::write_album_art(std::string_view kind, std::string_view id, std::string_view profile) {
    text_ += "<upnp:albumArtURI";
    attribute(text_, "dlna:profileID", profile);
    text_ += '>';
    append_xml_escaped_text(text_, base_url_);
    text_ += "/cover/";
    append_xml_escaped_text(text_, kind);
    text_ += ':';
    append_xml_escaped_text(text_, id);
    text_ += "</upnp:albumArtURI>";
}

// Callable only on an rvalue, because the text is moved out and the writer has no document left to
// add to.
std::string DidlWriter::finish() && {
    text_ += kDidlClose;
    return std::move(text_);
}

namespace {

// Envelope and Body are left open here, so each function that starts with this text must close
// both.
constexpr std::string_view kSoapHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
    "<s:Body>\n";

helper::http_server::Response soap_answer(unsigned status, std::string body) {
    helper::http_server::Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/xml; charset=\"utf-8\"");
    response.body = std::move(body);
    return response;
}

}  // namespace

// `arguments` is inserted as XML, so a DIDL document sent as the text of an argument must be
// escaped beforehand.
helper::http_server::Response soap_action_response(std::string_view action, std::string_view service_type,
                                                   std::string_view arguments) {
    std::string out;
    // The action name appears in the opening and the closing tag, hence twice; 64 covers the fixed
    // text around the parts.
    out.reserve(kSoapHead.size() + arguments.size() + 2 * action.size() + service_type.size() + 64);
    out += kSoapHead;
    out += "<u:";
    out += action;
    out += "Response xmlns:u=\"";
    out += service_type;
    out += "\">\n";
    out += arguments;
    out += "\n</u:";
    out += action;
    out += "Response>\n</s:Body>\n</s:Envelope>";
    return soap_answer(200, std::move(out));
}

helper::http_server::Response soap_response(std::string_view action, std::string_view body) {
    return soap_action_response(action, kContentDirectoryType, body);
}

// The HTTP status is 500 whatever `code` is; the code itself travels in the body. `description`
// goes in unescaped and must be free of markup characters.
helper::http_server::Response soap_fault_response(std::uint16_t code, std::string_view description) {
    std::string out(kSoapHead);
    out += "<s:Fault>\n<faultcode>s:Client</faultcode>\n<faultstring>UPnPError</faultstring>\n<detail>\n"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n<errorCode>";
    out += std::to_string(code);
    out += "</errorCode>\n<errorDescription>";
    out += description;
    out += "</errorDescription>\n</UPnPError>\n</detail>\n</s:Fault>\n</s:Body>\n</s:Envelope>";
    return soap_answer(500, std::move(out));
}

}  // namespace tavrelo::core::dlna_server
