/*
 * Builds the server's configuration and status, picks the LAN address that goes into the status
 * URL, and turns album rows into browse records. The address is looked up only for a running
 * server, by ranking the adapters the platform lists. The album conversion opens the file of each
 * usable cover to choose its profile, so its cost grows with the number of covers. Nothing here
 * keeps state between calls.
 */
#include "core/dlna_server/server_info.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <limits>

namespace tavrelo::core::dlna_server {

namespace net = platform::net;

DlnaServerConfig build_dlna_server_config(std::string friendly_name, std::string uuid, std::uint16_t port) {
    return DlnaServerConfig{std::move(friendly_name), std::move(uuid), port, "0.0.0.0"};
}

entity::DlnaServerStatus build_dlna_server_status(const DlnaServerConfig& config, bool running) {
    entity::DlnaServerStatus status;
    status.running = running;
    status.friendly_name = config.friendly_name;
    status.port = config.port;
    if (running) status.url = "http://" + net::to_dotted(dlna_lan_address()) + ":" + std::to_string(config.port);
    return status;
}

bool is_private_ipv4(const net::Ipv4& a) noexcept {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

net::Ipv4 choose_lan_address(const std::vector<net::AdapterAddress>& adapters) {
    for (const auto& entry : adapters)
        if (entry.preferred && is_private_ipv4(entry.address)) return entry.address;
    for (const auto& entry : adapters)
        if (entry.preferred) return entry.address;
    for (const auto& entry : adapters)
        if (is_private_ipv4(entry.address)) return entry.address;
    if (!adapters.empty()) return adapters.front().address;
    return net::Ipv4{127, 0, 0, 1};
}

net::Ipv4 dlna_lan_address() { return choose_lan_address(net::list_ipv4_adapters()); }

bool is_usable_image(const std::optional<std::string>& text) noexcept {
    return text && !text->empty() && !text->starts_with("http://") && !text->starts_with("https://");
}

std::string_view cover_profile_of(const std::string& file) noexcept {
    // In a PNG, 24 bytes reach exactly to the end of the height: 8 of signature, 4 of chunk
    // length, 4 of "IHDR", 4 of width, 4 of height.
    unsigned char head[24] = {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "JPEG_TN";
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so the loop runs until the buffer is full;
    // end of file or an error leaves `got` short.
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got < sizeof head || std::memcmp(head, kPng, sizeof kPng) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return "JPEG_TN";
    // PNG numbers come high byte first: 00 00 01 2C is 300.
    auto be32 = [&](int at) {
        return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) | (std::uint32_t{head[at + 2]} << 8) |
               std::uint32_t{head[at + 3]};
    };
    return be32(16) <= 160 && be32(20) <= 160 ? "PNG_TN" : "PNG_LRG";
}

std::vector<DlnaAlbumEntry> to_dlna_album_entries(std::vector<entity::LibraryAlbum> rows) {
    std::vector<DlnaAlbumEntry> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        DlnaAlbumEntry entry;
        entry.id = std::move(row.id);
        entry.title = std::move(row.title);
        if (!row.artist.empty()) entry.artist = std::move(row.artist);
        // The range is checked before the cast, which would turn 70000 into 4464.
        if (row.year && *row.year >= 0 && *row.year <= 65535) entry.year = static_cast<std::uint16_t>(*row.year);
        entry.track_count = row.total_tracks <= 0 ? 0
                            : row.total_tracks > std::numeric_limits<std::uint32_t>::max()
                                ? std::numeric_limits<std::uint32_t>::max()
                                : static_cast<std::uint32_t>(row.total_tracks);
        entry.has_cover = is_usable_image(row.cover_url);
        if (entry.has_cover) entry.cover_profile = cover_profile_of(*row.cover_url);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace tavrelo::core::dlna_server
