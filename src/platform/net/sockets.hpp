#pragma once
// IPv4 sockets owned from the moment they open: the descriptor comes in a
// UniqueFd, close-on-exec always set, so no path out of a caller leaks it
// and no child process inherits it. Every call reports failure as the
// system does (an invalid descriptor or none, errno set).

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/files/unique_fd.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::platform::net {

// An IPv4 socket of `type` (SOCK_DGRAM or SOCK_STREAM, optionally with
// SOCK_NONBLOCK); invalid when the system refuses one.
files::UniqueFd open_ipv4_socket(int type) noexcept;

// A TCP socket listening on `address` at `port` (0: a free port chosen by
// the system), itself non-blocking; invalid on failure.
files::UniqueFd listen_ipv4_tcp(const Ipv4& address, std::uint16_t port, int backlog) noexcept;

// The next connection waiting on `listener` within `wait_ms` milliseconds,
// with the peer's address; none when nothing came or the accept failed.
// The connection blocks, whatever the listener does.
std::optional<std::pair<files::UniqueFd, Ipv4>> accept_ipv4_within(int listener, int wait_ms) noexcept;

// A second descriptor of the same socket (close-on-exec); invalid on
// failure.
files::UniqueFd duplicate_socket(int fd) noexcept;

// The socket's own IPv4 address and port; none for another family.
std::optional<std::pair<Ipv4, std::uint16_t>> local_ipv4_endpoint(int fd) noexcept;

}  // namespace tavrelo::platform::net
