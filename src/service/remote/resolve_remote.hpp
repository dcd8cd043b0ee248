#pragma once
// Preparing a `remote://` track before it is played or announced: its
// offline copy, or the stream-cache file already registered for it (whose
// download may still run), is recorded in the prepared-track registry.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/remote/remote_path.hpp"

namespace tavrelo::helper::database {
class Pool;
}
namespace tavrelo::helper::download {
class ProgressiveDownload;
}

namespace tavrelo::service::remote {

// The wait of a preparation: none, the start of the file, or all of it.
enum class RemoteWait : std::uint8_t { none = 0, start = 1, whole = 2 };

// Bytes and time limits of the waits (tests shorten them).
struct RemoteWaitLimits {
    std::uint64_t start_bytes = 262'144;
    std::chrono::milliseconds start_limit = std::chrono::seconds(30);
    std::chrono::milliseconds whole_limit = std::chrono::seconds(600);
};
RemoteWaitLimits& remote_wait_limits();

// Tests only: called with the download a preparation looked up or started,
// before its entry is made (a test holds it there until the download has
// ended, which a loaded machine may do by itself).
std::function<void(const helper::download::ProgressiveDownload&)>& after_remote_look_up();

// Success (none) or the error text. A path that is not `remote://`
// succeeds at once. Blocking work runs on the blocking pool.
boost::asio::awaitable<std::optional<std::string>> resolve_remote_track(std::shared_ptr<helper::database::Pool> pool,
                                                                         std::string path, RemoteWait wait);

}  // namespace tavrelo::service::remote
