#include "platform/net/dns_sd_publisher.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <exception>

namespace tavrelo::platform::net {

namespace {

constexpr const char* kAvahiName = "org.freedesktop.Avahi";
constexpr const char* kAvahiServer = "org.freedesktop.Avahi.Server";
constexpr const char* kAvahiGroup = "org.freedesktop.Avahi.EntryGroup";
// AVAHI_IF_UNSPEC and AVAHI_PROTO_UNSPEC: every interface, IPv4 and IPv6.
constexpr std::int32_t kAnyInterface = -1;
constexpr std::int32_t kAnyProtocol = -1;

}  // namespace

struct DnsSdPublication::Impl {
    // The group's proxy goes before the connection it borrows.
    std::unique_ptr<sdbus::IConnection> bus;
    std::unique_ptr<sdbus::IProxy> group;
};

DnsSdPublication::DnsSdPublication(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DnsSdPublication::~DnsSdPublication() {
    if (!impl_ || !impl_->group) return;
    try {
        impl_->group->callMethod("Free").onInterface(kAvahiGroup);
    } catch (const std::exception&) {
        // The daemon frees the group with the connection anyway.
    }
    impl_->group.reset();
}

std::variant<std::unique_ptr<DnsSdPublication>, std::string> publish_dns_sd_service(const DnsSdService& service) {
    auto impl = std::make_unique<DnsSdPublication::Impl>();
    try {
        impl->bus = sdbus::createSystemBusConnection();
        // A hung daemon holds a session's end (which waits for this) for at
        // most three of these.
        impl->bus->setMethodCallTimeout(std::chrono::milliseconds(500));
        auto server = sdbus::createProxy(*impl->bus, kAvahiName, "/");
        sdbus::ObjectPath path;
        server->callMethod("EntryGroupNew").onInterface(kAvahiServer).storeResultsTo(path);
        impl->group = sdbus::createProxy(*impl->bus, kAvahiName, path);
        std::vector<std::vector<std::uint8_t>> txt;
        for (const auto& [key, value] : service.txt) {
            std::string entry = key + "=" + value;
            txt.emplace_back(entry.begin(), entry.end());
        }
        impl->group->callMethod("AddService")
            .onInterface(kAvahiGroup)
            .withArguments(kAnyInterface, kAnyProtocol, std::uint32_t{0}, service.name, service.type, std::string(),
                           std::string(), service.port, txt);
        impl->group->callMethod("Commit").onInterface(kAvahiGroup);
    } catch (const std::exception& e) {
        impl->group.reset();
        return std::string(e.what());
    }
    return std::make_unique<DnsSdPublication>(std::move(impl));
}

}  // namespace tavrelo::platform::net
