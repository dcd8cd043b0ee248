#pragma once
// The one lock of the list of known network renderers (the current
// player's, `KnownNetworkPlayers`): the discovery that replaces the list, the
// selection that searches it and the start-up reconnection of the
// remembered renderer all take it.

#include <mutex>

namespace tavrelo::core::network_player {

// Waits for the renderer-list lock and answers its guard. A holder that
// left by an exception released it on the way out, so the next caller
// always gets it, with the list as that holder left it.
std::unique_lock<std::mutex> lock_network_player();

}  // namespace tavrelo::core::network_player
