/*
 * Wraps the socket calls so that a new descriptor goes into a `UniqueFd` in the same expression
 * that creates it, and converts between four octets and `sockaddr_in` at that border. Listening
 * builds on `open_ipv4_socket`; the accept, duplicate and endpoint calls take a plain descriptor,
 * which stays the caller's to close.
 */
#include "platform/net/sockets.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace tavrelo::platform::net {

namespace {

// The octets are copied as they stand, since `Ipv4` already holds them in network order; only the
// port needs `htons`.
sockaddr_in ipv4_socket_address(const Ipv4& address, std::uint16_t port) noexcept {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    std::copy(address.begin(), address.end(), reinterpret_cast<std::uint8_t*>(&out.sin_addr));
    return out;
}

Ipv4 ipv4_of(const sockaddr_in& address) noexcept {
    Ipv4 out{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&address.sin_addr), 4, out.begin());
    return out;
}

}  // namespace

files::UniqueFd open_ipv4_socket(int type) noexcept { return files::UniqueFd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)); }

files::UniqueFd listen_ipv4_tcp(const Ipv4& address, std::uint16_t port, int backlog) noexcept {
    // Non-blocking, so that an accept after a connection was reset in the
    // meantime fails at once instead of waiting for the next one.
    files::UniqueFd fd = open_ipv4_socket(SOCK_STREAM | SOCK_NONBLOCK);
    if (!fd.valid()) return fd;
    // Without this option a restart could fail to bind while old connections on the port sit in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in bound = ipv4_socket_address(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        // Closing the descriptor may change `errno`, so the bind or listen error is kept across
        // the reset.
        const int code = errno;
        fd.reset(-1);
        errno = code;
    }
    return fd;
}

std::optional<std::pair<files::UniqueFd, Ipv4>> accept_ipv4_within(int listener, int wait_ms) noexcept {
    pollfd ready{listener, POLLIN, 0};
    // A negative `wait_ms` waits without limit; a signal during the wait also ends in none.
    if (::poll(&ready, 1, wait_ms) <= 0 || !(ready.revents & POLLIN)) return std::nullopt;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // On Linux the new socket takes its flags from this call, not from the listener, so leaving
    // out SOCK_NONBLOCK makes it blocking.
    files::UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!fd.valid() || peer.sin_family != AF_INET) return std::nullopt;
    return std::pair{std::move(fd), ipv4_of(peer)};
}

files::UniqueFd duplicate_socket(int fd) noexcept { return files::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

std::optional<std::pair<Ipv4, std::uint16_t>> local_ipv4_endpoint(int fd) noexcept {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return std::nullopt;
    return std::pair{ipv4_of(address), ntohs(address.sin_port)};
}

}  // namespace tavrelo::platform::net
