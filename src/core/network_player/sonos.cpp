/*
 * Finds out whether a Sonos player is led by another one and, if so, returns that coordinator as
 * the device to play on. The player is asked for its zone topology, its own identity is looked up
 * among the group members, and the coordinator's description is fetched from the Location found
 * there. A failure at any step gives none, which callers take as playing on the device itself.
 */
#include "core/network_player/sonos.hpp"

#include <chrono>

#include "core/network_player/device_description.hpp"
#include "core/network_player/upnp_control.hpp"
#include "helper/log/log.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::network_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::network_player::sonos";
constexpr std::chrono::milliseconds kSonosRequestLimit{3000};

helper::http::HttpClient sonos_client() {
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.connect_timeout = kSonosRequestLimit;
    options.request_timeout = kSonosRequestLimit;
    return helper::http::HttpClient(std::move(options));
}

}  // namespace

// Only one suffix is removed, and the prefix is matched in lower case only: "uuid:ABC_MR" gives
// "ABC".
std::string sonos_player_identity(std::string_view udn) {
    if (udn.size() > 4 && udn.substr(0, 5) == "uuid:") udn.remove_prefix(5);
    if (udn.size() >= 3 && (udn.substr(udn.size() - 3) == "_MR" || udn.substr(udn.size() - 3) == "_MS"))
        udn.remove_suffix(3);
    return std::string(udn);
}

// With a group led by A that holds A and B, identity B gives A's Location, while identity A gives
// none because it leads. The members are walked twice since the coordinator may be listed before
// or after the player.
std::optional<std::string> sonos_coordinator_location(std::string_view topology, std::string_view identity) {
    namespace xml = helper::xml;
    for (const auto& group : xml::xml_element_slices(topology, "ZoneGroup")) {
        auto coordinator = xml::xml_attribute(group.start_tag, "Coordinator");
        // Ends the whole search, not just this group.
        if (!coordinator) return std::nullopt;
        const auto members = xml::xml_element_slices(group.inner, "ZoneGroupMember");
        bool found = false;
        for (const auto& member : members) {
            auto uuid = xml::xml_attribute(member.start_tag, "UUID");
            if (uuid && *uuid == identity) {
                found = true;
                break;
            }
        }
        if (!found) continue;
        if (*coordinator == identity) return std::nullopt;
        for (const auto& member : members) {
            auto uuid = xml::xml_attribute(member.start_tag, "UUID");
            if (uuid && *uuid == *coordinator) return xml::xml_attribute(member.start_tag, "Location");
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Makes up to two requests in a row, each with its own 3 s limit, so it can block for about 6 s.
std::optional<RendererDevice> sonos_zone_groups(const RendererDevice& device) {
    if (!device.zone_group_topology_url) return std::nullopt;
    const auto client = sonos_client();
    auto reply = upnp_soap_call(*device.zone_group_topology_url, kZoneGroupTopology, "GetZoneGroupState", {}, client);
    if (!reply.ok()) return std::nullopt;
    auto topology = helper::xml::xml_first_text(*reply.body, "ZoneGroupState");
    if (!topology) return std::nullopt;
    // The text of ZoneGroupState is itself XML, which is why it is searched again for elements
    // here.
    auto location = sonos_coordinator_location(*topology, sonos_player_identity(device.id));
    if (!location || !is_plain_http_url(*location)) return std::nullopt;
    helper::http::ClientOptions options = client.options();
    // Derived from the same client, so the description's size limit is added while the 3 s limits
    // stay.
    options.body_cap = kDescriptionCap;
    auto fetched = client.with(std::move(options)).get(*location);
    if (!fetched.success()) return std::nullopt;
    auto text = reply_body_text(fetched.response->body, fetched.response->header("Content-Type"));
    if (!text) return std::nullopt;
    auto coordinator = parse_device_description(*text, *location);
    if (!coordinator) return std::nullopt;
    LOG_INFO(kTarget, "📡 {} fait partie d'un groupe : lecture confiée à {}", device.friendly_name,
             coordinator->friendly_name);
    // Gives the coordinator the renderer control client, so later commands do not run on the
    // shorter limits used here.
    return new_renderer_control(std::move(*coordinator));
}

}  // namespace tavrelo::core::network_player
