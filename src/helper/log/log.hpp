#pragma once
// The process-wide logging facade. A record has a level, a target (the
// emitting module's path, `tavrelo_lib::…`) and a French message.
// Records above the facade's maximum level (information) cost one atomic
// load at the emitting statement: the message is never formatted.

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrelo::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The facade's maximum level; Off until `init_logging` installs the sinks.
extern std::atomic<std::uint8_t> g_max_level;

inline bool enabled(Level level) noexcept {
    return static_cast<std::uint8_t>(level) <= g_max_level.load(std::memory_order_relaxed);
}

// Hands one record to the sinks, its addresses passed through
// without_url_secrets first. Thread-safe; never throws.
void write(Level level, std::string_view target, std::string_view message, const char* file, int line) noexcept;

// `text` with every address in it ("scheme://…", up to a blank, a quote,
// "<", ">" or a non-ASCII byte) stripped of its user information
// ("user:password@") and of its query and fragment: a private feed's token,
// a server's salt or a signed link never reaches a log line.
std::string without_url_secrets(std::string_view text);

// Target prefixes. Filters compare plain text prefixes, with no regard to
// module boundaries, so "curl" also silences "curl_multi".
namespace target {
// The program's own modules; every target of ours begins with it.
inline constexpr std::string_view kApp = "tavrelo_lib";
// The audio demuxing and decoding library: our FFmpeg log callback emits
// with this target. Its warnings and errors go to the log file only; its
// information records go nowhere.
inline constexpr std::string_view kDecoder = "ffmpeg";
// The noisy libraries, whose records are dropped everywhere. A bridge that
// forwards one of these libraries' own log output emits with its prefix.
inline constexpr std::string_view kDbusClient = "sdbus";         // sdbus-c++
inline constexpr std::string_view kDbusEncoding = "sd_bus";      // libsystemd's message marshalling
inline constexpr std::string_view kTracingBridge = "glib_log";   // GLib structured log writer
inline constexpr std::string_view kHttpEngine = "beast";         // Boost.Beast
inline constexpr std::string_view kHttpClient = "curl";          // libcurl
inline constexpr std::string_view kHttp2 = "nghttp2";            // libcurl's HTTP/2 engine
inline constexpr std::string_view kTls = "openssl";              // OpenSSL
inline constexpr std::string_view kPulseAudio = "pulse";         // ALSA's PulseAudio plugin, libpulse
}  // namespace target

// The eight noise prefixes, in the order the filters list them.
inline constexpr std::array<std::string_view, 8> kNoiseTargets{
    target::kDbusClient, target::kDbusEncoding, target::kTracingBridge, target::kHttpEngine,
    target::kHttpClient, target::kHttp2,        target::kTls,           target::kPulseAudio};

// Log files are rotated at start-up when strictly larger than this.
inline constexpr std::uintmax_t kRotationThreshold = 5'242'880;

// Sets up the log folder, the rotation, the three sinks and the panic
// handler. Never fails towards its caller. Only the first call installs
// anything; later calls do nothing.
void init_logging();

// The local offset from UTC, in seconds, or nothing when the operating
// system's time-zone rules cannot be applied.
using LocalOffsetReader = std::optional<long> (*)();
std::optional<long> read_local_offset() noexcept;

// init_logging with another source of the local offset (tests use it to
// reach the UTC fallback, which a healthy system never takes).
void init_logging(LocalOffsetReader read_offset);

// Writes "PANIQUE à file:line — message" at error level (target `tavrelo_lib`).
// Task roots call it for an exception that escaped a task; the terminate
// handler calls it for one that escaped a thread.
void log_panic_message(std::string_view file, int line, std::string_view message) noexcept;

// An unrecoverable internal error that remembers where it was raised. A C++
// exception does not carry the location of its throw; this one does, so the
// terminate handler can write "PANIQUE à file:line — message" for it. Any
// other escaping exception is written with the location "inconnu:0".
class Panic : public std::runtime_error {
public:
    Panic(const std::string& message, std::source_location where);
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

// Throws a Panic located at the caller.
[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

}  // namespace tavrelo::log

#define TAVRELO_LOG(level, target, ...)                                                              \
    do {                                                                                             \
        if (::tavrelo::log::enabled(level))                                                          \
            ::tavrelo::log::write(level, target, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__);    \
    } while (0)

#define LOG_ERROR(target, ...) TAVRELO_LOG(::tavrelo::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TAVRELO_LOG(::tavrelo::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TAVRELO_LOG(::tavrelo::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) TAVRELO_LOG(::tavrelo::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) TAVRELO_LOG(::tavrelo::log::Level::Trace, target, __VA_ARGS__)
