#pragma once
// A responder of the test's own for searches run inside the test's network
// namespace (support/net_namespace.hpp): a member of one multicast group on
// the namespace's loopback that answers every datagram it receives, by
// unicast to its source, with the datagrams the test's function gives.
// The SSDP and mDNS responders are this with their group and port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrelo::test {

class MulticastResponder {
public:
    using Answers = std::function<std::vector<std::string>(const std::string& received)>;

    MulticastResponder(const char* group, std::uint16_t port, Answers answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = inet_addr(group);
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~MulticastResponder() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    MulticastResponder(const MulticastResponder&) = delete;
    MulticastResponder& operator=(const MulticastResponder&) = delete;

    bool ok() const { return ok_; }
    // Every datagram received, in order.
    std::vector<std::string> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve() {
        char buf[9000];
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            const std::string datagram(buf, static_cast<std::size_t>(n));
            {
                std::lock_guard lock(mutex_);
                received_.push_back(datagram);
            }
            for (const std::string& answer : answers_(datagram))
                ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    Answers answers_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
};

}  // namespace tavrelo::test
