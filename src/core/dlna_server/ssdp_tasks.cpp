// The SSDP listener and advertiser tasks of the media server and their
// shutdown signal.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "core/dlna_server/dlna_server_error.hpp"
#include "core/dlna_server/server.hpp"
#include "core/dlna_server/ssdp.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::core::dlna_server {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

// Keeps the media server discoverable while it runs, then withdraws it. SsdpTasks spawns the
// advertiser and the listener on the strand owned by SsdpShutdown, and both race their timer or
// socket against that signal. State they share, the fired flag and the count of running tasks, is
// touched only on the strand and so needs no lock. Stopping posts the signal, lets the advertiser
// send its withdrawals, and returns once the count reaches zero.
asio::ip::address_v4 ssdp_asio_address(const platform::net::Ipv4& octets) {
    return asio::ip::address_v4(asio::ip::address_v4::bytes_type{octets[0], octets[1], octets[2], octets[3]});
}

// First octet first, the order in which `ssdp_source_answered` tests for 127.
platform::net::Ipv4 ssdp_octets(const asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::string ssdp_joined_addresses(const std::vector<platform::net::Ipv4>& addresses) {
    std::string out = "[";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) out += ", ";
        out += platform::net::to_dotted(addresses[i]);
    }
    return out + "]";
}

// The advertiser's own failure: not a system error, yet an I/O one.
class SsdpNoInterfaceCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "ssdp"; }
    // The value is ignored because this category has a single failure.
    std::string message(int) const override { return "aucune carte réseau pour annoncer le serveur"; }
};

// An error_code keeps only a pointer to its category, and categories compare by address, so the
// one instance must be static. The value 1 matters too: zero would read as success.
std::error_code ssdp_no_interface_error() {
    static const SsdpNoInterfaceCategory category;
    return std::error_code(1, category);
}

udp::endpoint ssdp_group_endpoint(std::uint16_t port) {
    return udp::endpoint(asio::ip::make_address_v4(std::string(kSsdpGroup)), port);
}

// Answers one datagram from `from`: searches from a local subnet for one of
// our entries.
asio::awaitable<void> ssdp_answer_datagram(udp::socket& socket, std::string_view datagram, const sockaddr_in& from,
                                           const std::vector<SsdpEntry>& entries, const DlnaServerConfig& config,
                                           const platform::net::Ipv4& lan_ip,
                                           const std::vector<platform::net::Ipv4Subnet>& subnets) {
    // The tests run from the message to its sender to the entries, and a datagram that fails one
    // gets no reply at all. `target` views the listener's buffer, which stays untouched until this
    // coroutine has ended.
    const std::optional<std::string_view> target = ssdp_search_target(datagram);
    if (!target || from.sin_family != AF_INET) co_return;
    const auto source = asio::ip::address_v4(ntohl(from.sin_addr.s_addr));
    const platform::net::Ipv4 source_octets = ssdp_octets(source);
    if (!ssdp_source_answered(source_octets, subnets)) co_return;
    const std::vector<SsdpEntry> answered = ssdp_answered_entries(entries, *target);
    if (answered.empty()) co_return;
    // The address put in LOCATION is chosen for each searcher, with `lan_ip` when the lookup gives
    // none. On a computer with several interfaces, one fixed address might not be reachable from
    // the searcher's network.
    const platform::net::Ipv4 reply_ip = platform::net::local_ipv4_toward(source_octets).value_or(lan_ip);
    const std::string location = ssdp_location(reply_ip, config.port);
    // Replies go straight to the port the search came from, not to the multicast group.
    const udp::endpoint to(source, ntohs(from.sin_port));
    LOG_DEBUG(kSsdpListenerLogTarget, "M-SEARCH from {}:{} → replying with {} USN(s)", source.to_string(),
              to.port(), answered.size());
    for (const SsdpEntry& entry : answered) {
        // The reply lives in the coroutine's frame, as asio's buffer only refers to its bytes
        // while the send is pending.
        const std::string reply = ssdp_search_reply(entry, location);
        // The error is taken and dropped: a failed reply does not keep the next from being sent,
        // and no exception reaches the listener's loop.
        error_code ec;
        co_await socket.async_send_to(asio::buffer(reply), to, asio::redirect_error(asio::use_awaitable, ec));
    }
}

// One sending socket per interface address (the LAN address when there is
// none), each bound to its address with the announcements' time-to-live;
// an address that gives no socket is logged and skipped.
struct SsdpSender {
    udp::socket socket;
    // Built from the address its socket is bound to, so each network is told an address of its own
    // interface.
    std::string location;
};

std::vector<SsdpSender> ssdp_open_senders(const asio::any_io_executor& executor, const platform::net::Ipv4& lan_ip,
                                          std::uint16_t http_port) {
    std::vector<platform::net::Ipv4> addresses = platform::net::lan_ipv4_addresses();
    if (addresses.empty()) addresses.push_back(lan_ip);
    std::vector<SsdpSender> senders;
    for (const platform::net::Ipv4& address : addresses) {
        udp::socket socket(executor);
        error_code ec;
        socket.open(udp::v4(), ec);
        // Each step runs only if the one before succeeded, so `ec` still holds the first failure
        // below. Port 0 lets the system pick a free port, which leaves the listener's port alone.
        if (!ec) socket.bind(udp::endpoint(ssdp_asio_address(address), 0), ec);
        if (!ec) socket.non_blocking(true, ec);
        // Binding sets the source address but does not choose the way out for multicast; without
        // this option the system would pick the interface itself.
        if (!ec) socket.set_option(asio::ip::multicast::outbound_interface(ssdp_asio_address(address)), ec);
        if (ec) {
            LOG_DEBUG(kSsdpAdvertiserLogTarget, "SSDP : annonce impossible sur {} ({})",
                      platform::net::to_dotted(address), ec.message());
            continue;
        }
        // A failure here only warns and keeps the sender: the socket still works with the system's
        // default time-to-live.
        socket.set_option(asio::ip::multicast::hops(4), ec);
        if (ec) LOG_WARN(kSsdpAdvertiserLogTarget, "set_multicast_ttl_v4 failed: {}", ec.message());
        senders.push_back({std::move(socket), ssdp_location(address, http_port)});
    }
    return senders;
}

}  // namespace

// The timer's expiry is the latest time there is, so it never elapses and serves as an event: only
// a cancel wakes its waiters. It is built on `strand_`, which must therefore stay declared before
// it.
SsdpShutdown::SsdpShutdown(asio::any_io_executor executor)
    : strand_(asio::make_strand(std::move(executor))), timer_(strand_, asio::steady_timer::time_point::max()) {}

// Posting is what allows a call from any thread, since the flag and the timer are touched only on
// the strand. The object must be owned by a shared_ptr, or shared_from_this throws.
void SsdpShutdown::fire() {
    // The posted work keeps the signal alive: its owner may go at once.
    asio::post(strand_, [self = shared_from_this()] {
        // The cancel wakes only those already waiting; whoever calls `wait()` later relies on this
        // flag.
        self->fired_ = true;
        self->timer_.cancel();
    });
}

// One wait: it also returns when the wait itself is cancelled (the other
// side of a race won), so callers look at `fired()` again.
asio::awaitable<void> SsdpShutdown::wait() {
    // Without this test, a wait begun after the cancel would never end. Nothing else runs on the
    // strand between the test and the start of the timer wait, so a signal cannot slip in between.
    if (fired_) co_return;
    error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The shared pointers are taken by value so that the coroutine's frame keeps the configuration and
// the signal alive, however long the task outlasts its caller.
asio::awaitable<void> ssdp_listen(std::shared_ptr<const DlnaServerConfig> config, platform::net::Ipv4 lan_ip,
                                  std::shared_ptr<SsdpShutdown> shutdown, SsdpOptions options) {
    udp::socket socket(shutdown->strand());
    error_code ec;
    socket.open(udp::v4(), ec);
    // Other UPnP daemons of this computer (minidlna, rygel) listen on the
    // same port: with the address shared, every one of us sees the
    // multicast searches.
    if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
    // Bound to any address because searches are sent to the group's address; a socket bound to one
    // interface's own address would not get them on Linux.
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), options.port), ec);
    if (ec) {
        LOG_WARN(kSsdpListenerLogTarget,
                 "SSDP listener cannot bind 0.0.0.0:{} ({}). M-SEARCH responses disabled (NOTIFY alive still "
                 "active). On Linux, this is usually another UPnP daemon holding the port without sharing it.",
                 options.port, ec.message());
        co_return;
    }
    socket.non_blocking(true, ec);
    if (ec) throw DlnaServerError::io(ec);

    const asio::ip::address_v4 group = asio::ip::make_address_v4(std::string(kSsdpGroup));
    std::vector<platform::net::Ipv4> joined;
    // Group membership belongs to an interface, so each address is joined separately. The error is
    // local to the pass: one refused join does not spoil the others.
    for (const platform::net::Ipv4& address : platform::net::lan_ipv4_addresses()) {
        error_code join_error;
        socket.set_option(asio::ip::multicast::join_group(group, ssdp_asio_address(address)), join_error);
        if (!join_error) joined.push_back(address);
    }
    // Reached both when no address was listed and when each join failed; `lan_ip` is the last try.
    if (joined.empty()) {
        socket.set_option(asio::ip::multicast::join_group(group, ssdp_asio_address(lan_ip)), ec);
        if (ec) throw DlnaServerError::io(ec);
        joined.push_back(lan_ip);
    }
    LOG_DEBUG(kSsdpListenerLogTarget, "SSDP listener bound on 0.0.0.0:{}, multicast joined on {} (M-SEARCH responder)",
              options.port, ssdp_joined_addresses(joined));

    // The entries and subnets are read once, before the loop, and serve for the whole life of the
    // task.
    const std::vector<SsdpEntry> entries = ssdp_nt_entries(config->uuid);
    const std::vector<platform::net::Ipv4Subnet> subnets = platform::net::local_ipv4_subnets();
    std::vector<char> buffer(kSsdpBufferBytes, '\0');
    for (;;) {
        if (shutdown->fired()) break;
        error_code wait_error;
        // Neither awaitable starts before the co_await below. The race cancels the loser and waits
        // for it to end, so `wait_error` and both operations stay within this pass.
        auto readable = socket.async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, wait_error));
        auto stopping = shutdown->wait();
        const auto woke = co_await (std::move(readable) || std::move(stopping));
        if (woke.index() == 1) continue;  // the loop's head looks at the signal
        if (wait_error) {
            LOG_DEBUG(kSsdpListenerLogTarget, "SSDP recv error: {}", wait_error.message());
            continue;
        }
        // `from_size` goes in as the room available and comes back as the size written, so it is
        // set anew for each datagram.
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        // MSG_TRUNC answers a datagram's whole size, so one larger than the
        // buffer is seen and dropped rather than read in part.
        const ssize_t n = ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) {
            // Readiness is only a hint: the datagram may be gone by the time it is read, in which
            // case the loop simply waits again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            LOG_DEBUG(kSsdpListenerLogTarget, "SSDP recv error: {}", std::strerror(errno));
            continue;
        }
        // With the 2048-byte buffer, a datagram of 3000 bytes gives n = 3000 and is dropped, while
        // one of exactly 2048 passes. This test must precede the view below, which would otherwise
        // run past the buffer.
        if (static_cast<std::size_t>(n) > buffer.size()) {
            LOG_DEBUG(kSsdpListenerLogTarget, "SSDP recv error: datagram of {} bytes exceeds the {}-byte buffer", n,
                      buffer.size());
            continue;
        }
        // Awaited before the next read, because the view points into the buffer that the read
        // overwrites.
        co_await ssdp_answer_datagram(socket, std::string_view(buffer.data(), static_cast<std::size_t>(n)), from,
                                      entries, *config, lan_ip, subnets);
    }
    LOG_DEBUG(kSsdpListenerLogTarget, "SSDP listener stopped");
}

// Takes its arguments by reference, so the caller must keep them alive until the coroutine has
// ended, as `ssdp_advertise` does by awaiting it at once.
asio::awaitable<void> send_alive(udp::socket& socket, std::string_view location, const std::vector<SsdpEntry>& entries,
                                 std::uint16_t group_port) {
    const udp::endpoint to = ssdp_group_endpoint(group_port);
    for (const SsdpEntry& entry : entries) {
        const std::string message = ssdp_alive_message(entry, location);
        error_code ec;
        co_await socket.async_send_to(asio::buffer(message), to, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) LOG_DEBUG(kSsdpAdvertiserLogTarget, "SSDP send_alive failed: {}", ec.message());
    }
}

asio::awaitable<void> ssdp_advertise(std::shared_ptr<const DlnaServerConfig> config, platform::net::Ipv4 lan_ip,
                                     std::shared_ptr<SsdpShutdown> shutdown, SsdpOptions options) {
    // The sockets use the signal's strand, like the timer below, so the advertiser's work never
    // overlaps the listener's.
    std::vector<SsdpSender> senders = ssdp_open_senders(shutdown->strand(), lan_ip, config->port);
    if (senders.empty()) throw DlnaServerError::io(ssdp_no_interface_error());

    const std::vector<SsdpEntry> entries = ssdp_nt_entries(config->uuid);
    std::string locations;
    for (const SsdpSender& sender : senders) {
        if (!locations.empty()) locations += ", ";
        locations += sender.location;
    }
    LOG_DEBUG(kSsdpAdvertiserLogTarget, "SSDP advertiser → {} carte(s) [{}] (re-announce {}s, {} NT)", senders.size(),
              locations, options.announce_period.count() / 1000, entries.size());

    asio::steady_timer timer(shutdown->strand());
    // UDP confirms nothing, so the first announcement is repeated. With the defaults the passes
    // start at about 0, 300 and 600 ms, and the periodic loop begins near 900 ms, its first
    // announcement one period later. The signal is first looked at after the burst.
    for (int pass = 0; pass < 3; ++pass) {
        for (SsdpSender& sender : senders) co_await send_alive(sender.socket, sender.location, entries, options.port);
        timer.expires_after(options.burst_pause);
        error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    while (!shutdown->fired()) {
        // Set anew on each pass, so the period runs from the end of the previous sends rather than
        // from a fixed clock.
        timer.expires_after(options.announce_period);
        error_code tick_error;
        auto ticking = timer.async_wait(asio::redirect_error(asio::use_awaitable, tick_error));
        auto stopping = shutdown->wait();
        const auto woke = co_await (std::move(ticking) || std::move(stopping));
        if (woke.index() == 1) continue;  // the loop's head looks at the signal
        // Reached only when the timer won the race, so no announcement follows a wake by the
        // signal.
        for (SsdpSender& sender : senders) co_await send_alive(sender.socket, sender.location, entries, options.port);
        LOG_DEBUG(kSsdpAdvertiserLogTarget, "SSDP NOTIFY alive sent ({} NT entries)", entries.size());
    }
    const udp::endpoint group = ssdp_group_endpoint(options.port);
    // Withdrawn through the same sockets that announced, so each network that heard the server
    // also hears it leave. A failed send is ignored and the rest still go out.
    for (SsdpSender& sender : senders)
        for (const SsdpEntry& entry : entries) {
            const std::string message = ssdp_byebye_message(entry);
            error_code ec;
            co_await sender.socket.async_send_to(asio::buffer(message), group,
                                                 asio::redirect_error(asio::use_awaitable, ec));
        }
    LOG_DEBUG(kSsdpAdvertiserLogTarget, "SSDP advertiser stopped (byebye sent)");
}

// `ended_` is another timer that never elapses, cancelled as an event. It needs the strand of
// `shutdown_`, so that member must stay declared first.
SsdpTasks::SsdpTasks(asio::any_io_executor executor)
    : shutdown_(std::make_shared<SsdpShutdown>(std::move(executor))),
      ended_(shutdown_->strand(), asio::steady_timer::time_point::max()) {}

// Returns without waiting for either task; their failures are logged by the completion handler and
// do not reach the caller.
std::shared_ptr<SsdpTasks> SsdpTasks::start(helper::task::Runtime& runtime,
                                            std::shared_ptr<const DlnaServerConfig> config,
                                            platform::net::Ipv4 lan_ip, SsdpOptions options) {
    auto tasks = std::make_shared<SsdpTasks>(runtime.executor());
    tasks->running_ = 2;  // set before either task can end
    const auto spawn = [&](asio::awaitable<void> body, std::string_view what) {
        // The handler holds `tasks`, so the object lives until both tasks have ended even if the
        // caller drops it. It is bound to the strand because it changes `running_`. `what` is a
        // view kept past this call, so it must refer to a string literal, as both calls below do.
        asio::co_spawn(tasks->shutdown_->strand(), std::move(body),
                       asio::bind_executor(tasks->shutdown_->strand(), [tasks, what](std::exception_ptr failure) {
                           if (failure) {
                               try {
                                   // Rethrowing is the way to get the exception's type back from
                                   // the pointer; the server's own errors are logged with their
                                   // display text.
                                   std::rethrow_exception(failure);
                               } catch (const DlnaServerError& error) {
                                   LOG_ERROR(kServerLogTarget, "{}{}", what, error.display());
                               } catch (const std::exception& error) {
                                   LOG_ERROR(kServerLogTarget, "{}Internal error: {}", what, error.what());
                               }
                           }
                           // Runs after success and failure alike; a task that was not counted out
                           // would leave `stop()` waiting forever.
                           tasks->task_ended();
                       }));
    };
    spawn(ssdp_advertise(config, lan_ip, tasks->shutdown_, options), "SSDP advertiser error: ");
    spawn(ssdp_listen(config, lan_ip, tasks->shutdown_, options), "SSDP listener error: ");
    return tasks;
}

// The count goes from 2 to 1 to 0, and only the last task wakes the waiters.
void SsdpTasks::task_ended() {
    if (--running_ == 0) ended_.cancel();
}

// The caller must keep this object alive until the coroutine returns, since the inner one works
// through `this`.
asio::awaitable<void> SsdpTasks::stop() {
    shutdown_->fire();
    // The caller may run on another executor, so the wait is moved to the strand, where `running_`
    // and `ended_` may be used.
    auto waiting = asio::co_spawn(
        shutdown_->strand(),
        [this]() -> asio::awaitable<void> {
            // Tested before each wait: if both tasks have already ended, the cancel is past and
            // waiting for it would never return. It is tested again after a wake, as a wait can
            // also end for another reason.
            while (running_ > 0) {
                error_code ec;
                co_await ended_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
        },
        asio::use_awaitable);
    co_await std::move(waiting);
}

}  // namespace tavrelo::core::dlna_server
