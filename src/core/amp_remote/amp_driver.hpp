#pragma once
// The protocol of one family of socket-controlled amplifiers, behind the
// session that owns the connection. A driver never touches a socket: it
// answers the byte strings to write (with its own line ends or framing) and
// reads received bytes into the session's shared view. The session task is
// its only user, and holds the shared view's lock while it calls
// `encode_command` and `parse_replies`; a driver has no lock or thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/device.hpp"

namespace tavrelo::core::amp_remote {

// The now-playing picture an amplifier sent.
struct AmpCover {
    std::string mime;
    std::vector<std::uint8_t> bytes;

    bool operator==(const AmpCover&) const = default;
};

// The session's live record. Whoever replaces or clears `cover` adds one to
// `state.net.cover_rev` in the same holding of the lock.
struct AmpSharedView {
    entity::AmpCaps caps;
    entity::AmpState state;
    std::optional<AmpCover> cover;
};

class AmpDriver {
public:
    virtual ~AmpDriver() = default;

    // Written once per connection, in order, right after connecting.
    virtual std::vector<std::string> status_queries() = 0;
    // Written at every keep-alive tick; an empty text writes nothing.
    virtual std::string keepalive_query() = 0;
    // The pause after every string the session writes; zero for none.
    virtual std::chrono::milliseconds command_gap() const = 0;
    // The strings that carry one command, in writing order.
    virtual std::vector<std::string> encode_command(const entity::AmpCommand& command,
                                                    const AmpSharedView& view) = 0;
    // Applies every complete reply at the front of `data` to `view` and
    // answers how many leading bytes it used (never more than given). The
    // rest comes back with the next received bytes appended. Never writes
    // `state.connected`.
    virtual std::size_t parse_replies(std::string_view data, AmpSharedView& view) = 0;
};

}  // namespace tavrelo::core::amp_remote
