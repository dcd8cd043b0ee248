#pragma once
// The RTSP/1.0 control connection to an AirPlay receiver: the identity
// values a session sends, one request written and its answer judged, and
// the control thread that owns the connection once the stream runs and
// works off the sender's queued commands in order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/files/unique_fd.hpp"

namespace tavrelo::core::network_player::airplay {

using RtspHeaders = std::vector<std::pair<std::string, std::string>>;

struct RtspBody {
    std::string content_type;
    std::vector<std::uint8_t> bytes;
};

// The largest body read from one answer; the rest stays unread.
inline constexpr std::size_t kMaxRtspBody = 1'048'576;
// The most bytes of status line and headers read from one answer.
inline constexpr std::size_t kMaxRtspHeaderBytes = 65'536;

// The values that identify this sender to the receiver, from `client_id`.
struct RtspIdentity {
    std::string client_instance;
    std::string dacp_id;
    std::string active_remote;
    std::string url_number;
};
RtspIdentity rtsp_identity(std::uint64_t client_id);
// 64 random bits with the version bits of a version-4 UUID (bits 12 to 15
// are 0100).
std::uint64_t draw_client_id();

class RtspConnection {
public:
    // Takes `socket` (connected, options set) and `reader` (its duplicate).
    RtspConnection(int socket, int reader, std::string local_address, std::uint64_t client_id);
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;
    ~RtspConnection();

    std::string url;
    RtspIdentity identity;
    std::optional<std::string> session;
    std::uint32_t cseq = 0;

    int socket() const noexcept { return writer_.get(); }
    // Reads one byte; -1 at the end of the stream; throws the system error.
    int read_byte();
    // Reads exactly `count` bytes into `out`; false when the stream ends.
    bool read_exact(std::uint8_t* out, std::size_t count);

private:
    // The reader closes first, then the socket.
    platform::files::UniqueFd writer_;
    platform::files::UniqueFd reader_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

struct RtspResponse {
    std::uint16_t status = 200;
    RtspHeaders headers;
    std::vector<std::uint8_t> body;
};

// The first header named `name` (ASCII case ignored).
const std::string* rtsp_header(const RtspHeaders& headers, std::string_view name);
// An unsigned decimal with one optional leading '+', none otherwise.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The bytes of one request (the counter is increased first).
std::string build_rtsp_request(RtspConnection& connection, std::string_view method,
                               const std::optional<std::string>& url, const RtspHeaders& headers,
                               const std::optional<RtspBody>& body);

// Writes one request and reads its answer; the error text otherwise.
std::variant<RtspResponse, std::string> write_rtsp_request(RtspConnection& connection, std::string_view method,
                                                           const std::optional<std::string>& url,
                                                           const RtspHeaders& headers,
                                                           const std::optional<RtspBody>& body);

// The answer `bytes` holds whole (status line, headers, body), judged as
// write_rtsp_request judges the one it reads.
std::variant<RtspResponse, std::string> parse_rtsp_response(std::string_view bytes, std::string_view method);

struct RtspNotify {
    std::string key;
    std::string method;
    std::optional<std::string> url;
    RtspHeaders headers;
    std::optional<RtspBody> body;
    bool record_failure = false;
};
struct RtspCall {
    std::string method;
    RtspHeaders headers;
    // Empty on success, else the error text.
    std::shared_ptr<std::promise<std::optional<std::string>>> reply;
};
using RtspCommand = std::variant<RtspNotify, RtspCall>;

// The command queue: many producers, the control thread consumes.
class RtspQueue {
public:
    bool push(RtspCommand command);
    // Waits for commands; none when the queue was closed and is empty.
    std::optional<std::deque<RtspCommand>> take_batch();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<RtspCommand> items_;
    bool closed_ = false;
};

struct RtspLastError {
    std::mutex mutex;
    std::optional<std::string> text;
    std::optional<std::string> take();
    void store(std::string value);
};

struct RtspControl {
    std::shared_ptr<RtspQueue> queue;
    platform::files::UniqueFd socket;  // duplicate used only to shut the connection down
    std::thread thread;
    std::shared_ptr<RtspLastError> last_error;
};

// Drops every queued notification that a later one of the same key in the
// batch replaces; calls always stay.
void coalesce_rtsp_batch(std::deque<RtspCommand>& batch);

void rtsp_notify(const std::shared_ptr<RtspQueue>& queue, std::string key, std::string method, RtspHeaders headers,
                 std::optional<RtspBody> body, bool record_failure);
// Waits up to `wait` (6 s) for the answer: empty on success, else the error.
std::optional<std::string> rtsp_call(const std::shared_ptr<RtspQueue>& queue, std::string method, RtspHeaders headers,
                                     std::chrono::milliseconds wait = std::chrono::seconds(6));

std::variant<RtspControl, std::string> start_rtsp_thread(std::unique_ptr<RtspConnection> connection);
void stop_rtsp_thread(RtspControl& control);

}  // namespace tavrelo::core::network_player::airplay
