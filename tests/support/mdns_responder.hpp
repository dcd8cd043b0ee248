#pragma once
// An mDNS responder of the test's own, for browses run inside the test's
// network namespace (support/net_namespace.hpp), and the DNS messages it
// answers with: records written one by one, names without compression
// unless a test writes a pointer itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrelo::test {

using MdnsBytes = std::vector<std::uint8_t>;

// A DNS response message (QR and AA set), its answer count kept current.
struct MdnsMessage {
    MdnsBytes bytes = {0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint16_t answers = 0;

    static void put16(MdnsBytes& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    static MdnsBytes name(std::string_view dotted) {
        MdnsBytes out;
        std::size_t start = 0;
        while (start < dotted.size()) {
            auto dot = dotted.find('.', start);
            if (dot == std::string_view::npos) dot = dotted.size();
            out.push_back(static_cast<std::uint8_t>(dot - start));
            out.insert(out.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start),
                       dotted.begin() + static_cast<std::ptrdiff_t>(dot));
            start = dot + 1;
        }
        out.push_back(0);
        return out;
    }
    MdnsMessage& record(std::string_view owner, std::uint16_t type, const MdnsBytes& rdata) {
        const MdnsBytes n = name(owner);
        bytes.insert(bytes.end(), n.begin(), n.end());
        put16(bytes, type);
        put16(bytes, 1);
        bytes.insert(bytes.end(), {0, 0, 0x11, 0x94});
        put16(bytes, static_cast<std::uint16_t>(rdata.size()));
        bytes.insert(bytes.end(), rdata.begin(), rdata.end());
        ++answers;
        bytes[6] = static_cast<std::uint8_t>(answers >> 8);
        bytes[7] = static_cast<std::uint8_t>(answers);
        return *this;
    }
    MdnsMessage& ptr(std::string_view owner, std::string_view target) { return record(owner, 12, name(target)); }
    MdnsMessage& srv(std::string_view owner, std::uint16_t port, std::string_view host) {
        MdnsBytes rdata = {0, 0, 0, 0};
        put16(rdata, port);
        const MdnsBytes n = name(host);
        rdata.insert(rdata.end(), n.begin(), n.end());
        return record(owner, 33, rdata);
    }
    MdnsMessage& a(std::string_view owner, std::array<std::uint8_t, 4> address) {
        return record(owner, 1, MdnsBytes(address.begin(), address.end()));
    }
    MdnsMessage& txt(std::string_view owner, const std::vector<std::string>& strings) {
        MdnsBytes rdata;
        for (const auto& s : strings) {
            rdata.push_back(static_cast<std::uint8_t>(s.size()));
            rdata.insert(rdata.end(), s.begin(), s.end());
        }
        return record(owner, 16, rdata);
    }
};

// One announced AirPlay receiver "<label>._raop._tcp.local": PTR, SRV
// (port 7000 unless given), TXT and, unless left out, the host's A record.
inline MdnsMessage raop_announcement(std::string_view label, const std::vector<std::string>& txt, bool with_a = true,
                                     std::array<std::uint8_t, 4> address = {192, 168, 1, 20},
                                     std::uint16_t port = 7000) {
    const std::string instance = std::string(label) + "._raop._tcp.local";
    MdnsMessage m;
    const std::string host = "h-" + std::string(label) + ".local";
    m.ptr("_raop._tcp.local", instance).srv(instance, port, host).txt(instance, txt);
    if (with_a) m.a(host, address);
    return m;
}

// A member of 224.0.0.251:5353 on the namespace's loopback that answers
// every query by unicast to its source with the test's datagrams.
class MdnsResponder {
public:
    explicit MdnsResponder(std::vector<MdnsBytes> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(5353);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ip_mreq group{};
        group.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~MdnsResponder() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    std::vector<MdnsBytes> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

private:
    void serve() {
        std::uint8_t buf[9000];
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            {
                std::lock_guard lock(mutex_);
                queries_.emplace_back(buf, buf + n);
            }
            for (const auto& answer : answers_)
                ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::vector<MdnsBytes> answers_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<MdnsBytes> queries_;
};

}  // namespace tavrelo::test
