#pragma once
// SSDP device search, client side: M-SEARCH requests multicast from every
// local IPv4 address, the unicast answers read until a deadline, and the
// description URLs (LOCATION) they name; then the renderer search over
// them, and the media-server search for the DLNA client. Every call blocks
// until its budget (plus the description phase) has passed: run it on the
// blocking pool. No failure reaches the caller; a short list is the only
// sign of trouble.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/network_player/renderer_state.hpp"
#include "platform/files/unique_fd.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::network_player {

inline constexpr std::string_view kMediaRendererTarget = "urn:schemas-upnp-org:device:MediaRenderer:1";
inline constexpr std::string_view kZonePlayerTarget = "urn:schemas-upnp-org:device:ZonePlayer:1";
inline constexpr std::string_view kMediaServerTarget = "urn:schemas-upnp-org:device:MediaServer:1";

// LOCATIONs kept by one search; the rest are dropped with a debug line, so
// that a flood of answers cannot make us fetch without end.
inline constexpr std::size_t kMaxSearchLocations = 256;

// Where the requests go; tests point it elsewhere only through this.
struct SsdpDestination {
    platform::net::Ipv4 address{239, 255, 255, 250};
    unsigned short port = 1900;
};

// A UDP socket bound to one local address, port chosen by the system, the
// multicast interface set to that address, multicast TTL 2, non-blocking,
// close-on-exec. Closed with this object.
class SsdpSocket {
public:
    SsdpSocket() = default;
    explicit SsdpSocket(int fd) noexcept : fd_(fd) {}
    explicit SsdpSocket(platform::files::UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    int fd() const noexcept { return fd_.get(); }

private:
    platform::files::UniqueFd fd_;
};

// The socket, or the system's error text.
std::variant<SsdpSocket, std::string> bind_ssdp_socket(const platform::net::Ipv4& local);

// The M-SEARCH request of one target ("MX: 2", no other header).
std::string ssdp_search_message(std::string_view target);

// The LOCATION of an answer that carries a "200" status line and whose
// last ST header is one of `targets` (ASCII case ignored); none otherwise.
std::optional<std::string> parse_ssdp_answer(std::string_view answer, const std::vector<std::string>& targets);

// Sends every request twice, 150 ms apart, from each socket, then reads
// answers until `deadline` (a waiting answer is still read after it) or
// `stop`; the LOCATIONs in arrival order, each once, at most
// `kMaxSearchLocations`.
std::vector<std::string> collect_ssdp_locations(const SsdpSocket& socket, const std::vector<std::string>& messages,
                                                const std::vector<std::string>& targets,
                                                const SsdpDestination& destination,
                                                std::chrono::steady_clock::time_point deadline,
                                                const std::atomic<bool>* stop = nullptr);

// The LOCATIONs answered for `targets` from every local address within
// `budget`, sorted by bytes, each once (at most `kMaxSearchLocations`).
// Empty at once without a local address or an open socket.
std::vector<std::string> ssdp_search(const std::vector<std::string>& targets, std::chrono::milliseconds budget,
                                     const SsdpDestination& destination = {}, const std::atomic<bool>* stop = nullptr);

// Renderers and Sonos zone players: the descriptions of the search's
// LOCATIONs fetched at once (3 s each), one device per UDN, sorted by
// lower-cased name.
std::vector<RendererDevice> discover_upnp_devices(std::chrono::milliseconds budget,
                                                  const SsdpDestination& destination = {},
                                                  const std::atomic<bool>* stop = nullptr);

// One DLNA media server found by the search.
struct DiscoveredMediaServer {
    std::string id;  // UDN
    std::string name;
    std::string model;
    std::string location;

    bool operator==(const DiscoveredMediaServer&) const = default;
};

// What the DLNA client reads of a media server's description (its UDN,
// friendly name and model name), or its error text.
struct MediaServerFacts {
    std::string udn;
    std::string name;
    std::string model;
};
using MediaServerDescriptionReader =
    std::function<std::variant<MediaServerFacts, std::string>(const std::string& location)>;

// DLNA media servers: the descriptions read one after the other through
// `read_description` (the DLNA client's fetch), servers that fail skipped,
// `exclude_udn` (ASCII case ignored) left out, one per UDN, sorted by
// lower-cased name.
std::vector<DiscoveredMediaServer> discover_media_servers(std::chrono::milliseconds budget,
                                                          const std::optional<std::string>& exclude_udn,
                                                          const MediaServerDescriptionReader& read_description,
                                                          const SsdpDestination& destination = {},
                                                          const std::atomic<bool>* stop = nullptr);

}  // namespace tavrelo::core::network_player
