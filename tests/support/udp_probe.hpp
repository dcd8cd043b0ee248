#pragma once
// A UDP socket of the test's own: sends datagrams from a chosen local
// address and collects what comes back, each read bounded by a deadline.
// With `group` set it is a member of that multicast group on `local`, bound
// to the group's address and `port` beside other listeners of that port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::test {

class UdpProbe {
public:
    explicit UdpProbe(const std::string& local = "127.0.0.1", std::uint16_t port = 0, const char* group = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = inet_addr(group != nullptr ? group : local.c_str());
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (group != nullptr) {
            ip_mreq membership{};
            membership.imr_multiaddr.s_addr = inet_addr(group);
            membership.imr_interface.s_addr = inet_addr(local.c_str());
            ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
        }
    }
    ~UdpProbe() { ::close(fd_); }
    UdpProbe(const UdpProbe&) = delete;
    UdpProbe& operator=(const UdpProbe&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

    bool send_to(const std::string& datagram, const std::string& address = "127.0.0.1", std::uint16_t port = 1900) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = inet_addr(address.c_str());
        return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(datagram.size());
    }

    // The next datagram, or none when none came within `limit`.
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        std::string buffer(65536, '\0');
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace tavrelo::test
