// The SSDP entries and datagrams of the media server, and the reading of a
// search.

#include "core/dlna_server/ssdp.hpp"

#include "helper/string/unicode.hpp"

namespace tavrelo::core::dlna_server {

// Builds the text of the server's discovery messages and picks what a search is answered with. One
// entry list feeds searches, announcements and withdrawals, so the same names appear in each and
// in the same order. A received datagram goes through the target reader, the source check and the
// entry filter before a reply is formatted. These functions keep no state and send nothing; the
// tasks do the network work.
std::vector<SsdpEntry> ssdp_nt_entries(std::string_view uuid) {
    const std::string udn = "uuid:" + std::string(uuid);
    std::vector<SsdpEntry> entries;
    entries.reserve(5);
    entries.push_back({"upnp:rootdevice", udn + "::upnp:rootdevice"});
    entries.push_back({udn, udn});
    for (std::string_view type :
         {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:service:ContentDirectory:1",
          "urn:schemas-upnp-org:service:ConnectionManager:1"})
        entries.push_back({std::string(type), udn + "::" + std::string(type)});
    return entries;
}

std::string ssdp_location(const platform::net::Ipv4& address, std::uint16_t port) {
    return "http://" + platform::net::to_dotted(address) + ":" + std::to_string(port) + "/description.xml";
}

// ST carries the entry's own type, not the searched target, so the replies to "ssdp:all" each name
// a different one.
std::string ssdp_search_reply(const SsdpEntry& entry, std::string_view location) {
    std::string out = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: ";
    out.append(location).append("\r\nSERVER: Tavrelo/1.0 UPnP/1.0\r\nST: ");
    out.append(entry.nt).append("\r\nUSN: ").append(entry.usn).append("\r\n\r\n");
    return out;
}

// Receivers may keep an announcement for 1800 seconds, thirty of the default 60-second periods, so
// a few lost datagrams do not make the server vanish.
std::string ssdp_alive_message(const SsdpEntry& entry, std::string_view location) {
    std::string out = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: ";
    out.append(location).append("\r\nNT: ").append(entry.nt);
    out.append("\r\nNTS: ssdp:alive\r\nSERVER: Tavrelo/1.0 UPnP/1.0\r\nUSN: ").append(entry.usn).append("\r\n\r\n");
    return out;
}

std::string ssdp_byebye_message(const SsdpEntry& entry) {
    std::string out = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: ";
    out.append(entry.nt).append("\r\nNTS: ssdp:byebye\r\nUSN: ").append(entry.usn).append("\r\n\r\n");
    return out;
}

// The returned view points into `datagram`, whose bytes must outlive it.
std::optional<std::string_view> ssdp_search_target(std::string_view datagram) {
    if (datagram.size() < 8 || !datagram.starts_with("M-SEARCH") || !helper::string::is_valid_utf8(datagram))
        return std::nullopt;
    std::string_view rest = datagram;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Setting bit 0x20 folds case: 'S' (0x53) becomes 's' (0x73). The colon must follow at
        // once, so "ST :" and "STX:" are passed over.
        if (line.size() < 3 || (line[0] | 0x20) != 's' || (line[1] | 0x20) != 't' || line[2] != ':') continue;
        const std::string_view target = helper::string::trim_white_space(line.substr(3));
        // An empty first ST line ends the search; a later one is not tried.
        if (target.empty()) return std::nullopt;
        return target;
    }
    return std::nullopt;
}

std::vector<SsdpEntry> ssdp_answered_entries(const std::vector<SsdpEntry>& entries, std::string_view target) {
    std::vector<SsdpEntry> out;
    for (const SsdpEntry& entry : entries)
        if (target == "ssdp:all" || target == entry.nt) out.push_back(entry);
    return out;
}

bool ssdp_source_answered(const platform::net::Ipv4& source, const std::vector<platform::net::Ipv4Subnet>& subnets) {
    if (source[0] == 127) return true;
    for (const auto& subnet : subnets)
        if (subnet_contains(subnet, source)) return true;
    return false;
}

}  // namespace tavrelo::core::dlna_server
