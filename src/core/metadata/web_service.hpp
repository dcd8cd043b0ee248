#pragma once
// What the clients of outside web services (MusicBrainz, Deezer, LRCLIB)
// share: the injectable time of their pacing and retry pauses, the
// transport as one GET function (tests script it or point it at a server of
// their own), the process-wide pace gates and the base addresses read from
// the per-user configuration. Requests block: callers run them on the
// blocking pool.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "helper/http/http_client.hpp"

namespace tavrelo::core::metadata {

// The time of pacing and retry pauses, injectable so that tests run the
// waits in virtual time. Thread-safe.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::steady_clock::duration pause) = 0;
};
Clock& steady_clock();

// One answer of the transport: its status and body.
struct HttpReply {
    long status = 0;
    std::string body;
};
// GET of a whole URL: the reply, or the transport's message when no reply
// came (no connection, time-out, body over the cap).
using HttpGet = std::function<std::variant<HttpReply, std::string>(const std::string& url)>;

// JSON answers above this are abandoned while they are read.
inline constexpr std::size_t kJsonBodyCap = 16u * 1024 * 1024;

// A GET over the shared client with these options (http and https only,
// redirects followed, the system's certificate store).
HttpGet http_get_with(helper::http::ClientOptions options);

// Keeps the starts of two requests at least `interval` apart. Its lock is
// held while a caller waits for its turn, so callers queue in order; never
// during the exchange itself.
class Pacer {
public:
    Pacer(Clock& clock, std::chrono::steady_clock::duration interval) : clock_(clock), interval_(interval) {}
    explicit Pacer(Clock& clock) : Pacer(clock, std::chrono::milliseconds(1100)) {}
    // Sleeps until this caller's turn and records its start.
    void wait_turn();
    Clock& clock() noexcept { return clock_; }

private:
    Clock& clock_;
    std::chrono::steady_clock::duration interval_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_start_;
};

// The one gate of each service for the whole process: MusicBrainz 1.1 s,
// Deezer 150 ms.
Pacer& process_pacer();
Pacer& deezer_pacer();

// Public addresses of the services, used when the configuration holds none.
inline constexpr std::string_view kLrclibBase = "https://lrclib.net";
inline constexpr std::string_view kMusicBrainzBase = "https://musicbrainz.org";
inline constexpr std::string_view kCoverArtBase = "https://coverartarchive.org";
inline constexpr std::string_view kDeezerBase = "https://api.deezer.com";

// The base addresses in force, without a trailing "/": the per-user
// configuration's value when it is an http(s) address, else the public one.
struct ServiceBases {
    std::string lrclib{kLrclibBase};
    std::string musicbrainz{kMusicBrainzBase};
    std::string cover_art{kCoverArtBase};
    std::string deezer{kDeezerBase};
};
// Reads the configuration file (blocking).
ServiceBases service_bases();
// `configured` when it is an http(s) address, else `fallback`; trailing
// "/" removed.
std::string service_base(const std::optional<std::string>& configured, std::string_view fallback);

}  // namespace tavrelo::core::metadata
