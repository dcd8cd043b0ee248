#pragma once
// DIDL-Lite documents of the ContentDirectory browse answers, the media and
// cover URLs written into them, and the two SOAP answers of the control
// endpoint. Pure text building.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dlna_server/provider.hpp"
#include "helper/http_server/http_server.hpp"

namespace tavrelo::core::dlna_server {

inline constexpr std::string_view kDidlOpen =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
inline constexpr std::string_view kDidlClose = "</DIDL-Lite>";
// The fourth field of every protocolInfo, and the contentFeatures header.
inline constexpr std::string_view kDlnaFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
inline constexpr std::string_view kUnknownArtist = "Unknown";
inline constexpr std::string_view kTrackClass = "object.item.audioItem.musicTrack";
inline constexpr std::string_view kAlbumClass = "object.container.album.musicAlbum";
inline constexpr std::string_view kFolderClass = "object.container.storageFolder";

class DidlWriter {
public:
    // `base_url`: the server's own URL without a trailing slash.
    explicit DidlWriter(std::string base_url);

    void write_container(std::string_view id, std::string_view parent_id, std::uint32_t child_count,
                         std::string_view title, std::string_view upnp_class);
    // Id "0/lib/<library>/folders/<base64url of the path>".
    void write_folder_container(std::int64_t library_id, std::string_view name, std::string_view path,
                                std::string_view parent_id);
    // Id "0/lib/<library>/albums/<album id>", or `id` when given (the album
    // under its artist has an id of its own: one parent per container).
    void write_album_container(std::int64_t library_id, const DlnaAlbum& album, std::string_view parent_id,
                               std::string_view id = {});
    // Id "<parent>/tracks/<track id>", its media URL "<base>/media/<track id>".
    void write_track_item(const DlnaTrack& track, std::string_view parent_id);
    // "<base>/cover/<kind>:<id>" in an albumArtURI of the picture's DLNA
    // profile (JPEG_TN, PNG_TN, PNG_LRG).
    void write_album_art(std::string_view kind, std::string_view id, std::string_view profile);

    // The document, closed.
    std::string finish() &&;

private:
    std::string text_;
    std::string base_url_;
};

// "1:02:05.000": hours unpadded, minutes and seconds on two digits.
std::string didl_duration(std::uint32_t seconds);

inline constexpr std::string_view kContentDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline constexpr std::string_view kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:1";

// The 200 answer of an action of the service `service_type`, its arguments
// XML inserted as given.
helper::http_server::Response soap_action_response(std::string_view action, std::string_view service_type,
                                                   std::string_view arguments);
// The 200 answer of a ContentDirectory action and the 500 UPnP fault.
helper::http_server::Response soap_response(std::string_view action, std::string_view body);
helper::http_server::Response soap_fault_response(std::uint16_t code, std::string_view description);

}  // namespace tavrelo::core::dlna_server
