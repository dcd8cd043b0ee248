#include "core/amp_remote/discovery.hpp"

namespace tavrelo::core::amp_remote {

// The searches (ISCP broadcast, UPnP descriptions, Yamaha) are not part of
// this program yet: nothing is found, so a session re-discovers nothing and
// keeps retrying the address it has.
boost::asio::awaitable<std::vector<entity::Amp>> discover_amplifiers(std::chrono::milliseconds) { co_return std::vector<entity::Amp>{}; }

}  // namespace tavrelo::core::amp_remote
