#pragma once
// What the DLNA media server is told and tells: its configuration, the
// status the interface shows, the LAN address it names itself by in URLs,
// and the album records of its browse tree.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/device.hpp"
#include "entity/library.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::dlna_server {

// One server's configuration, made once per start and never changed.
struct DlnaServerConfig {
    std::string friendly_name;  // announced in the device description
    std::string uuid;           // without "uuid:"; the UDN is "uuid:" + it
    std::uint16_t port = 0;     // the HTTP port, written into every announced URL
    std::string bind_addr = "0.0.0.0";  // the listener's local address (IPv4 or IPv6 text)
};

// The configuration of the stored settings; it binds every interface.
DlnaServerConfig build_dlna_server_config(std::string friendly_name, std::string uuid, std::uint16_t port);

// The status of a server with `config`; `url` ("http://<LAN address>:<port>")
// only while it runs, when the address is looked up.
entity::DlnaServerStatus build_dlna_server_status(const DlnaServerConfig& config, bool running);

// The address of this computer on the local network, from its adapters
// (nothing is sent to learn it): the first private address of a preferred
// adapter, else the first address of a preferred adapter, else the first
// private address, else the first address of any adapter that is up (a
// public one); else 127.0.0.1.
platform::net::Ipv4 dlna_lan_address();

// The rules of `dlna_lan_address` over a given adapter list.
platform::net::Ipv4 choose_lan_address(const std::vector<platform::net::AdapterAddress>& adapters);

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
bool is_private_ipv4(const platform::net::Ipv4& address) noexcept;

// One album of the browse tree.
struct DlnaAlbum {
    std::string id;
    std::string title;
    std::optional<std::string> artist;  // none when the row's is empty
    std::optional<std::uint16_t> year;  // none outside 0..65535
    std::uint32_t track_count = 0;      // 0 for a negative count
    bool has_cover = false;             // a local image file, never a web address
    std::string_view cover_profile = "JPEG_TN";  // its DLNA profile (cover_profile_of)
};
using DlnaAlbumEntry = DlnaAlbum;

// A text that names a local image: present, not empty, not a web address.
bool is_usable_image(const std::optional<std::string>& text) noexcept;

// The DLNA profile of the picture in `file`, read from its first bytes: a
// PNG is "PNG_TN" up to 160×160 pixels and "PNG_LRG" above; anything else
// (JPEG, unreadable) stays "JPEG_TN". Blocking (one short read).
std::string_view cover_profile_of(const std::string& file) noexcept;

// The album rows as browse records, in their order.
std::vector<DlnaAlbumEntry> to_dlna_album_entries(std::vector<entity::LibraryAlbum> rows);

}  // namespace tavrelo::core::dlna_server
