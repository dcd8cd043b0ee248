#include "core/amp_remote/discovery.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <string>
#include <unordered_set>

#include "core/amp_remote/onkyo.hpp"
#include "core/network_player/discovery.hpp"
#include "helper/sort/text_order.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::amp_remote {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;

constexpr auto kBurstPause = std::chrono::milliseconds(400);
constexpr auto kReadPause = std::chrono::milliseconds(50);

std::string without_uuid_prefixes(std::string_view udn) {
    while (udn.starts_with("uuid:")) udn.remove_prefix(5);
    return std::string(udn);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

entity::Amp upnp_amp(std::string_view prefix, std::string_view udn, std::string_view friendly_name,
                     entity::AmpBrand brand, std::string_view model_name, std::string_view ip, std::uint16_t port) {
    return entity::Amp{std::string(prefix) + without_uuid_prefixes(udn), std::string(friendly_name), brand,
                       std::string(model_name), std::string(ip), port};
}

// Sends without waiting: a datagram to an absent host sits in the socket's
// buffer until the address lookup of the network gives up (seconds), and a
// send that waited for room would hold the whole sweep, and the replies
// already there, behind it. A send that finds no room, or fails, is skipped.
void send_frames(udp::socket& socket, const std::vector<std::string>& frames, const udp::endpoint& to) {
    for (const std::string& frame : frames) {
        error_code ec;
        socket.send_to(asio::buffer(frame), to, 0, ec);
    }
}

bool is_lan_address(const std::vector<platform::net::Ipv4>& lan, const asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    const platform::net::Ipv4 octets{bytes[0], bytes[1], bytes[2], bytes[3]};
    return std::find(lan.begin(), lan.end(), octets) != lan.end();
}

// Every datagram waiting on `socket`, without waiting for more.
void read_waiting_replies(udp::socket& socket, std::vector<char>& buffer, std::vector<entity::Amp>& found) {
    for (;;) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        // MSG_TRUNC answers the datagram's whole size, so one larger than
        // the buffer is seen and left unparsed.
        const ssize_t n = ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) {
            // The port-unreachable answer of a probed host, reported on
            // the socket: read on.
            if (errno == ECONNREFUSED) continue;
            return;
        }
        if (static_cast<std::size_t>(n) > buffer.size()) return;  // resumes on the next pass
        if (from.sin_family != AF_INET) continue;
        const auto address = asio::ip::address_v4(ntohl(from.sin_addr.s_addr));
        if (auto amp = parse_iscp_discovery_reply(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                                  address.to_string()))
            found.push_back(std::move(*amp));
    }
}

}  // namespace

std::optional<entity::Amp> match_denon_amp(std::string_view udn, std::string_view friendly_name,
                                           std::string_view manufacturer, std::string_view model_name,
                                           std::string_view ip) {
    const std::string maker = helper::string::to_lower_full(manufacturer);
    if (!contains(maker, "denon") && !contains(maker, "marantz")) return std::nullopt;
    const std::string model = helper::string::to_lower_full(model_name);
    if (model.starts_with("heos") || contains(model, "home ") || contains(model, "bar")) return std::nullopt;
    return upnp_amp("denon:", udn, friendly_name, entity::AmpBrand::Denon, model_name, ip, 23);
}

std::optional<entity::Amp> match_yamaha_amp(std::string_view udn, std::string_view friendly_name,
                                            std::string_view manufacturer, std::string_view model_name,
                                            std::string_view ip) {
    if (!contains(helper::string::to_lower_full(manufacturer), "yamaha")) return std::nullopt;
    return upnp_amp("yamaha:", udn, friendly_name, entity::AmpBrand::Yamaha, model_name, ip, 80);
}

std::vector<entity::Amp> merge_discovered_amps(std::vector<entity::Amp> iscp, std::vector<entity::Amp> upnp) {
    std::vector<entity::Amp> merged;
    merged.reserve(iscp.size() + upnp.size());
    std::unordered_set<std::string> seen;
    for (auto* list : {&iscp, &upnp})
        for (entity::Amp& amp : *list)
            if (seen.insert(amp.id).second) merged.push_back(std::move(amp));
    helper::sort::sort_by_lowercase(merged, [](const entity::Amp& amp) -> const std::string& { return amp.name; });
    return merged;
}

asio::awaitable<std::vector<entity::Amp>> discover_upnp_amps(std::chrono::milliseconds window) {
    auto searching = helper::task::on_blocking_pool([window] { return network_player::discover_upnp_devices(window); });
    const std::vector<network_player::RendererDevice> devices = co_await std::move(searching);
    std::vector<entity::Amp> found;
    for (const auto& device : devices) {
        const std::string ip = platform::net::to_dotted(device.ip);
        auto amp = match_denon_amp(device.id, device.friendly_name, device.manufacturer, device.model, ip);
        if (!amp) amp = match_yamaha_amp(device.id, device.friendly_name, device.manufacturer, device.model, ip);
        if (amp) found.push_back(std::move(*amp));
    }
    co_return found;
}

asio::awaitable<std::vector<entity::Amp>> discover_iscp_amps(std::chrono::milliseconds window) {
    auto executor = co_await asio::this_coro::executor;
    std::vector<udp::socket> sockets;
    for (const platform::net::Ipv4& local : platform::net::local_ipv4_addresses()) {
        udp::socket socket(executor);
        error_code ec;
        socket.open(udp::v4(), ec);
        if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4(local), 0), ec);
        if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
        if (!ec) socket.non_blocking(true, ec);
        if (ec) continue;
        sockets.push_back(std::move(socket));
    }
    const std::vector<platform::net::Ipv4> lan = platform::net::lan_ipv4_addresses();
    const std::vector<std::string> frames = iscp_discovery_query();
    const udp::endpoint broadcast(asio::ip::address_v4::broadcast(), kIscpDiscoveryPort);

    // The window counts from the first send, and replies are read while the
    // second burst waits: a receiver that answers at once is found at once.
    const auto end = std::chrono::steady_clock::now() + window;
    std::vector<char> buffer(kIscpReceiveBuffer);
    std::vector<entity::Amp> found;
    asio::steady_timer timer(executor);
    for (int burst = 0; burst < 2; ++burst) {
        if (burst == 1) {
            const auto second = std::chrono::steady_clock::now() + kBurstPause;
            while (std::chrono::steady_clock::now() < second) {
                for (udp::socket& socket : sockets) read_waiting_replies(socket, buffer, found);
                timer.expires_after(kReadPause);
                co_await timer.async_wait(asio::use_awaitable);
            }
        }
        for (udp::socket& socket : sockets) {
            send_frames(socket, frames, broadcast);
            error_code ec;
            const udp::endpoint local = socket.local_endpoint(ec);
            if (ec || !local.address().is_v4() || !is_lan_address(lan, local.address().to_v4())) continue;
            auto bytes = local.address().to_v4().to_bytes();
            const unsigned own = bytes[3];
            for (unsigned host = 1; host <= 254; ++host) {
                if (host == own) continue;
                bytes[3] = static_cast<unsigned char>(host);
                send_frames(socket, frames, udp::endpoint(asio::ip::address_v4(bytes), kIscpDiscoveryPort));
            }
        }
    }

    while (std::chrono::steady_clock::now() < end) {
        for (udp::socket& socket : sockets) read_waiting_replies(socket, buffer, found);
        timer.expires_after(kReadPause);
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return found;
}

asio::awaitable<std::vector<entity::Amp>> discover_amplifiers(std::chrono::milliseconds window) {
    auto executor = co_await asio::this_coro::executor;
    auto [order, iscp_error, iscp, upnp_error, upnp] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, discover_iscp_amps(window), asio::deferred),
                                                         asio::co_spawn(executor, discover_upnp_amps(window), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    // A half that failed only shortens the list.
    if (iscp_error) iscp.clear();
    if (upnp_error) upnp.clear();
    co_return merge_discovered_amps(std::move(iscp), std::move(upnp));
}

}  // namespace tavrelo::core::amp_remote
