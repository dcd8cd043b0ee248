#pragma once
// An SSDP responder of the test's own, for searches run inside the test's
// network namespace (support/net_namespace.hpp).

#include <string>
#include <string_view>
#include <vector>

#include "support/multicast_responder.hpp"

namespace tavrelo::test {

// A member of the SSDP group (239.255.255.250:1900) on the namespace's
// loopback that answers every search with the test's datagrams.
class SsdpResponder : public MulticastResponder {
public:
    explicit SsdpResponder(Answers answers) : MulticastResponder("239.255.255.250", 1900, std::move(answers)) {}
    std::vector<std::string> searches() const { return received(); }
};

// The answer of a device to a search for `st`, naming its description.
inline std::string ssdp_search_answer(std::string_view st, std::string_view location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nST: " + std::string(st) +
           "\r\nLOCATION: " + std::string(location) + "\r\nUSN: uuid:x::" + std::string(st) + "\r\n\r\n";
}

// The description of a media renderer whose AVTransport control URL is
// "/avt"; the manufacturer and model elements only when given.
inline std::string media_renderer_description(std::string_view udn, std::string_view name,
                                              std::string_view manufacturer = {}, std::string_view model = {}) {
    std::string out = "<root><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>" +
                      std::string(name) + "</friendlyName>";
    if (!manufacturer.empty()) out += "<manufacturer>" + std::string(manufacturer) + "</manufacturer>";
    if (!model.empty()) out += "<modelName>" + std::string(model) + "</modelName>";
    return out + "<UDN>" + std::string(udn) +
           "</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
           "<controlURL>/avt</controlURL></service></serviceList></device></root>";
}

}  // namespace tavrelo::test
