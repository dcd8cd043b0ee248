#pragma once
// Discovery of the media server over SSDP: the listener answers the
// searches of control points on the local network, the advertiser announces
// the server on every interface and withdraws it at the stop. Both tasks run
// on one strand and end when the server's shutdown signal fires.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dlna_server/server_info.hpp"
#include "platform/net/local_addresses.hpp"
#include "platform/net/subnets.hpp"

namespace tavrelo::helper::task {
class Runtime;
}

namespace tavrelo::core::dlna_server {

inline constexpr std::string_view kSsdpListenerLogTarget = "tavrelo_lib::core::dlna_server::ssdp::listener";
inline constexpr std::string_view kSsdpAdvertiserLogTarget = "tavrelo_lib::core::dlna_server::ssdp::advertiser";

inline constexpr std::string_view kSsdpGroup = "239.255.255.250";
inline constexpr std::uint16_t kSsdpPort = 1900;
// The listener's one receive buffer; a longer datagram is dropped.
inline constexpr std::size_t kSsdpBufferBytes = 2048;

// One notification type and its unique service name.
struct SsdpEntry {
    std::string nt;
    std::string usn;

    bool operator==(const SsdpEntry&) const = default;
};

// The five entries of the device `uuid` (without "uuid:"): root device, the
// device itself, its type, then its two services.
std::vector<SsdpEntry> ssdp_nt_entries(std::string_view uuid);

// "http://<address>:<port>/description.xml".
std::string ssdp_location(const platform::net::Ipv4& address, std::uint16_t port);

// The three datagrams, each line ended by CR LF and the message by an
// empty line.
std::string ssdp_search_reply(const SsdpEntry& entry, std::string_view location);
std::string ssdp_alive_message(const SsdpEntry& entry, std::string_view location);
std::string ssdp_byebye_message(const SsdpEntry& entry);

// The search target of a datagram: only for valid UTF-8 text of at least 8
// bytes that begins with "M-SEARCH"; the first line named "ST:" (any case)
// counts, its value trimmed. None when there is no such line or its value
// is empty.
std::optional<std::string_view> ssdp_search_target(std::string_view datagram);

// The entries answered for `target`: all for "ssdp:all", else those whose
// NT is exactly the target, in entry order.
std::vector<SsdpEntry> ssdp_answered_entries(const std::vector<SsdpEntry>& entries, std::string_view target);

// Whether a search from `source` is answered: loopback, or inside the subnet
// of one of this computer's interfaces. Replies are up to five times larger
// than a search, so answering anyone would let a stranger aim them at a
// third party.
bool ssdp_source_answered(const platform::net::Ipv4& source, const std::vector<platform::net::Ipv4Subnet>& subnets);

// The tunable parts of the two tasks; tests and benchmarks shorten or move
// them, the server uses the defaults.
struct SsdpOptions {
    std::uint16_t port = kSsdpPort;  // the listener's port and the announcements' group port
    std::chrono::milliseconds burst_pause{300};
    std::chrono::milliseconds announce_period{60'000};
};

// The server's shutdown signal for its SSDP tasks. Fired from any thread;
// waited for on the strand the tasks run on.
class SsdpShutdown : public std::enable_shared_from_this<SsdpShutdown> {
public:
    explicit SsdpShutdown(boost::asio::any_io_executor executor);

    const boost::asio::strand<boost::asio::any_io_executor>& strand() const noexcept { return strand_; }
    // Thread-safe; later calls do nothing more.
    void fire();
    // On the strand: whether the signal has fired.
    bool fired() const noexcept { return fired_; }
    // On the strand: returns once the signal has fired (at once if it has).
    boost::asio::awaitable<void> wait();

private:
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::steady_timer timer_;
    bool fired_ = false;
};

// The listener: answers M-SEARCH on the options' port until the signal
// fires. Ends successfully when the port cannot be bound (logged); throws
// DlnaServerError::io when no multicast join succeeds.
boost::asio::awaitable<void> ssdp_listen(std::shared_ptr<const DlnaServerConfig> config, platform::net::Ipv4 lan_ip,
                                         std::shared_ptr<SsdpShutdown> shutdown, SsdpOptions options = {});

// The advertiser: a burst of three announcements, one every period, the
// withdrawals when the signal fires. Throws DlnaServerError::io when no
// interface gives a sending socket.
boost::asio::awaitable<void> ssdp_advertise(std::shared_ptr<const DlnaServerConfig> config,
                                            platform::net::Ipv4 lan_ip, std::shared_ptr<SsdpShutdown> shutdown,
                                            SsdpOptions options = {});

// One announcement per entry, in order, through `socket`; a failed send is
// logged and skipped.
boost::asio::awaitable<void> send_alive(boost::asio::ip::udp::socket& socket, std::string_view location,
                                        const std::vector<SsdpEntry>& entries, std::uint16_t group_port = kSsdpPort);

// The two tasks of one running server.
class SsdpTasks {
public:
    // Spawns the advertiser and the listener on a strand of `runtime`.
    static std::shared_ptr<SsdpTasks> start(helper::task::Runtime& runtime,
                                            std::shared_ptr<const DlnaServerConfig> config,
                                            platform::net::Ipv4 lan_ip, SsdpOptions options);
    explicit SsdpTasks(boost::asio::any_io_executor executor);

    // Fires the signal without waiting (the release of a running server).
    void signal() { shutdown_->fire(); }
    // Fires the signal and returns when both tasks have ended.
    boost::asio::awaitable<void> stop();

private:
    void task_ended();

    std::shared_ptr<SsdpShutdown> shutdown_;
    boost::asio::steady_timer ended_;  // cancelled when the last task ends
    int running_ = 0;                  // on the strand
};

}  // namespace tavrelo::core::dlna_server
