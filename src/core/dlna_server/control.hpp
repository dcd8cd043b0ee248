#pragma once
// The SOAP control endpoint of the media server: POST /control/{service}
// for ConnectionManager:1 and ContentDirectory:1. Only Browse does work
// (the browse tree); the other actions have fixed answers. The endpoint
// keeps no state between requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/dlna_server/server.hpp"

namespace tavrelo::core::dlna_server {

inline constexpr std::string_view kControlLogTarget = "tavrelo_lib::core::dlna_server::http::control";

// The answer to one control request; never throws. 200 with the action's
// response, 500 with a UPnP fault (401 unknown service or action, 501 a
// failed browse), or 400 for a body that is not UTF-8.
helper::http_server::Response handle_dlna_control(const DlnaHttpState& state, std::string_view service,
                                                  const helper::http_server::Request& request);

// A failed browse is logged once a minute per client address at most;
// tests start each case with no client warned yet.
void forget_browse_warnings_for_tests();

// The action text of a SOAPAction value: empty when absent or holding a
// byte other than visible ASCII or tab, else without its leading and
// trailing double quotes.
std::string soap_action_text(std::optional<std::string_view> header);

// The base URL of the links of a Browse answer: "http://" + the Host
// header (its port kept, or `port` added) when the header is 1 to 255
// letters, digits, ".", ":", "-", "[" or "]" after trimming; otherwise
// "http://" + the LAN address + ":" + `port`.
std::string control_base_url(std::optional<std::string_view> host, const platform::net::Ipv4& lan_ip,
                             std::uint16_t port);

// A Browse number: optional "+", then decimal digits within 32 bits; none
// for anything else.
std::optional<std::uint32_t> parse_soap_u32(std::string_view text) noexcept;

}  // namespace tavrelo::core::dlna_server
