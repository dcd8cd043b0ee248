#pragma once
// The three documents by which DLNA clients learn what the media server
// is: the device description and the service descriptions (SCPD) of
// ContentDirectory:1 and ConnectionManager:1.

#include <optional>
#include <string>
#include <string_view>

#include "core/dlna_server/server.hpp"

namespace tavrelo::core::dlna_server {

// The service descriptions, constant texts.
extern const std::string_view kConnectionManagerScpd;
extern const std::string_view kContentDirectoryScpd;

// The device description of a server with `config`: the friendly name and
// the uuid inserted with "&", "<", ">", the double quote and the apostrophe
// escaped.
std::string device_description_document(const DlnaServerConfig& config);

// GET /description.xml: 200, text/xml, the document of the running config.
helper::http_server::Response serve_device_description(const DlnaHttpState& state);

// The SCPD of a "/service/" segment ("ContentDirectory" or
// "ContentDirectory.xml", exact case), or none.
std::optional<std::string_view> scpd_text(std::string_view name) noexcept;

// GET /service/{name}: the SCPD, or 404 "Unknown service".
helper::http_server::Response scpd_document(const DlnaHttpState& state, std::string_view name);

}  // namespace tavrelo::core::dlna_server
