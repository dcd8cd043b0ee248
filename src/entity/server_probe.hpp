#pragma once
// What the server commands answer besides the account rows: the facts and
// folders of a server tried before it is added, and a DLNA media server
// found on the network.

#include <optional>
#include <string>
#include <vector>

#include "entity/device.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::entity {

// The facts a login learnt, without anything that authenticates.
struct ServerProbeInfo {
    std::optional<std::string> kind;  // the server's own product word
    std::optional<std::string> version;
    bool open_subsonic = false;
    std::vector<std::string> extensions;
};
BOOST_DESCRIBE_STRUCT(ServerProbeInfo, (), (kind, version, open_subsonic, extensions))
TAVRELO_RECORD(ServerProbeInfo, .forms = kJsonOut)

struct ServerProbeResult {
    std::string url;   // the address the login settled on
    std::string name;  // the suggested display name
    ServerProbeInfo info;
    std::vector<IdName> folders;  // every music folder, unfiltered
};
BOOST_DESCRIBE_STRUCT(ServerProbeResult, (), (url, name, info, folders))
TAVRELO_RECORD(ServerProbeResult, .forms = kJsonOut)

struct DiscoveredServerRow {
    std::string id;  // the UDN as the description gives it
    std::string name;
    std::string model;
    std::string location;  // the description URL the search answer named
};
BOOST_DESCRIBE_STRUCT(DiscoveredServerRow, (), (id, name, model, location))
TAVRELO_RECORD(DiscoveredServerRow, .forms = kJsonOut)

}  // namespace tavrelo::entity
