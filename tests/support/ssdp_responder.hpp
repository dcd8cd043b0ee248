#pragma once
// An SSDP responder of the test's own, for searches run inside the test's
// network namespace (support/net_namespace.hpp).

#include <string>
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

}  // namespace tavrelo::test
