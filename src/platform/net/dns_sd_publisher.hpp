#pragma once
// Publishing one DNS-SD service on the local network (multicast DNS): on
// Linux through the system's Avahi daemon, over the system bus. The
// service stays published while its publication lives and is withdrawn
// when it goes; a process that dies loses its services with its bus
// connection. sdbus-c++ stays out of this header.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavrelo::platform::net {

struct DnsSdService {
    std::string name;  // the instance label, "iTunes_Ctrl_0123456789ABCDEF"
    std::string type;  // "_dacp._tcp"
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;
};

class DnsSdPublication {
public:
    struct Impl;
    explicit DnsSdPublication(std::unique_ptr<Impl> impl);
    DnsSdPublication(const DnsSdPublication&) = delete;
    DnsSdPublication& operator=(const DnsSdPublication&) = delete;
    // Withdraws the service.
    ~DnsSdPublication();

private:
    std::unique_ptr<Impl> impl_;
};

// Publishes `service` on every interface; the error text when no daemon
// answers within half a second or it refuses the service (a name taken).
// Blocks for the daemon's answers.
std::variant<std::unique_ptr<DnsSdPublication>, std::string> publish_dns_sd_service(const DnsSdService& service);

}  // namespace tavrelo::platform::net
