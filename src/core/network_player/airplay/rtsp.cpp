/*
 * Writes RTSP requests, reads and judges their answers, and runs the thread that does both for a
 * live session. Producers put commands into an `RtspQueue` through `rtsp_notify`, which does not
 * wait, or `rtsp_call`, which waits on a promise. The control thread takes the queue in batches,
 * thins out superseded notifications and sends the rest one at a time, reading each answer before
 * the next request. Errors travel as text: reading code throws `ReadError`, `judge_response` turns
 * it into a string, and the thread hands that to the caller or to `RtspLastError`.
 * `stop_rtsp_thread` ends it all by closing the queue, shutting the socket down and joining.
 */
#include "core/network_player/airplay/rtsp.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/white_space.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "platform/net/sockets.hpp"
#include "platform/thread_name.hpp"

namespace tavrelo::core::network_player::airplay {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::network_player::airplay::rtsp";
constexpr std::string_view kUserAgent = "iTunes/7.6.2 (Windows; N;)";

std::string system_error_text(int code) { return std::system_category().message(code); }

// Internal to the reading code. `judge_response` catches it, so a call to `read_byte` or
// `read_exact` of the connection from elsewhere has to expect it as an exception.
struct ReadError {
    std::string text;
};

// One line up to and including LF (fewer bytes at the end of the stream).
// `connection` is the receiver's connection or an answer held whole.
template <class Source>
std::string read_line(Source& connection, std::size_t& budget) {
    std::string line;
    for (;;) {
        const int byte = connection.read_byte();
        if (byte < 0) return line;
        // The budget is shared by the status line and all headers of one answer, not renewed per
        // line. With 65,536 at the start, that many bytes pass and the next one throws.
        if (budget == 0) throw ReadError{"réponse illisible : en-têtes trop longs"};
        --budget;
        line.push_back(static_cast<char>(byte));
        if (byte == '\n') return line;
    }
}

// The words are views into `text`, which has to outlive them.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const auto space = helper::string::white_space_length_at(text, at)) {
            at += space;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && helper::string::white_space_length_at(text, at) == 0) ++at;
        words.push_back(text.substr(start, at - start));
    }
    return words;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && helper::string::white_space_before(text, text.size())) {
        // White space may take several UTF-8 bytes. Stepping back over the continuation bytes
        // (10xxxxxx) to the lead byte removes the character whole instead of leaving half of it
        // behind.
        std::size_t back = text.size() - 1;
        while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        text = text.substr(0, back);
    }
    return text;
}

template <class Source>
std::variant<RtspResponse, std::string> read_response(Source& connection, std::string_view method) {
    std::size_t budget = kMaxRtspHeaderBytes;
    RtspResponse response;
    const std::string status_line = read_line(connection, budget);
    if (!helper::string::is_valid_utf8(status_line)) throw ReadError{"stream did not contain valid UTF-8"};
    const auto words = words_of(status_line);
    std::optional<std::uint64_t> status;
    // "RTSP/1.0 200 OK" yields 200; the reason phrase is ignored. A status above 65,535 is refused
    // below because it would not fit the 16-bit field.
    if (words.size() >= 2 && words[0].size() >= 5 && words[0].starts_with("RTSP/"))
        status = parse_unsigned_decimal(words[1]);
    if (!status || *status > 0xFFFF)
        throw ReadError{fmt::format("réponse illisible : {}", helper::string::trim_white_space(status_line))};
    response.status = static_cast<std::uint16_t>(*status);
    for (;;) {
        const std::string raw = read_line(connection, budget);
        const std::string line = helper::string::utf8_lossy(raw);
        // Both a bare CRLF and the empty string that `read_line` returns at the end of the stream
        // stop the loop, so a connection closed after the headers does not spin here.
        if (trim_end(line).empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Split at the first colon only, so a value may contain further colons, as a URL does.
        response.headers.emplace_back(std::string(helper::string::trim_white_space(std::string_view(line).substr(0, colon))),
                                      std::string(helper::string::trim_white_space(std::string_view(line).substr(colon + 1))));
    }
    // A missing or unreadable Content-Length counts as no body. The cap is applied before the
    // resize, so the receiver's number cannot make the buffer larger than `kMaxRtspBody`.
    std::size_t length = 0;
    if (const auto* value = rtsp_header(response.headers, "Content-Length"))
        if (auto parsed = parse_unsigned_decimal(*value)) length = static_cast<std::size_t>(std::min<std::uint64_t>(*parsed, kMaxRtspBody));
    response.body.resize(length);
    if (length && !connection.read_exact(response.body.data(), length)) throw ReadError{"failed to fill whole buffer"};
    // Judged only after the body has been read: otherwise the body of a refused answer would stay
    // in the stream and be taken for the status line of the next one.
    if (response.status != 200) return fmt::format("{} refusé ({})", method, response.status);
    return response;
}

template <class Source>
std::variant<RtspResponse, std::string> judge_response(Source& source, std::string_view method) {
    try {
        return read_response(source, method);
    } catch (const ReadError& e) {
        return fmt::format("{} : {}", method, e.text);
    }
}

// An answer held whole, read like the connection.
struct HeldRtspAnswer {
    std::string_view bytes;
    std::size_t at = 0;
    // The cast through unsigned char keeps a 0xFF byte at 255, distinct from the -1 that marks the
    // end.
    int read_byte() { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1; }
    bool read_exact(std::uint8_t* out, std::size_t count) {
        if (bytes.size() - at < count) return false;
        std::memcpy(out, bytes.data() + at, count);
        at += count;
        return true;
    }
};

}  // namespace

RtspIdentity rtsp_identity(std::uint64_t client_id) {
    // Rotates left by 17 bits, so the DACP-ID differs from the client instance though both come
    // from one number. For `client_id` 1 the rotation gives 0x20000, the top digit is 0, and the
    // result becomes 1000000000020000; the active remote is then "0" and the URL number "1".
    std::uint64_t rotated = (client_id << 17) | (client_id >> 47);
    // Never a leading 0: shairport-sync drops the leading zeros of the
    // DNS-SD name "iTunes_Ctrl_<DACP-ID>" before it compares it with the
    // header, and would never find our remote-control server.
    if ((rotated >> 60) == 0) rotated |= std::uint64_t{1} << 60;
    return RtspIdentity{fmt::format("{:016X}", client_id), fmt::format("{:016X}", rotated),
                        std::to_string(client_id >> 32), std::to_string(client_id & 0xFFFFFFFFu)};
}

std::uint64_t draw_client_id() {
    // The upper 64 bits of a version-4 UUID: its first 16 hexadecimal digits.
    const std::string uuid = helper::uuid::new_uuid_v4();
    std::uint64_t id = 0;
    int digits = 0;
    for (char c : uuid) {
        if (c == '-') continue;
        if (digits++ == 16) break;
        // Digits sort before letters in ASCII, so one comparison tells them apart; the letter
        // branch counts on lowercase a to f.
        id = (id << 4) | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return id;
}

RtspConnection::RtspConnection(int socket, int reader, std::string local_address, std::uint64_t client_id)
    : identity(rtsp_identity(client_id)), writer_(socket), reader_(reader), buffer_(8192) {
    url = "rtsp://" + local_address + "/" + identity.url_number;
}

RtspConnection::~RtspConnection() = default;

int RtspConnection::read_byte() {
    // The buffer is refilled only when it is used up, so bytes received beyond the current answer
    // are kept for the next read.
    if (begin_ == end_) {
        ssize_t got;
        do got = ::recv(reader_.get(), buffer_.data(), buffer_.size(), 0);
        while (got < 0 && errno == EINTR);
        if (got < 0) throw ReadError{system_error_text(errno)};
        if (got == 0) return -1;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    return buffer_[begin_++];
}

bool RtspConnection::read_exact(std::uint8_t* out, std::size_t count) {
    while (count) {
        if (begin_ < end_) {
            const std::size_t n = std::min(count, end_ - begin_);
            std::memcpy(out, buffer_.data() + begin_, n);
            begin_ += n;
            out += n;
            count -= n;
            continue;
        }
        // With the buffer empty, `read_byte` is called for its refill: it hands out one byte, and
        // the next round copies the rest in bulk. For 10,000 bytes with 100 buffered, 100 are
        // copied first, then one byte follows, then whatever else that receive brought.
        const int byte = read_byte();
        if (byte < 0) return false;
        *out++ = static_cast<std::uint8_t>(byte);
        --count;
    }
    return true;
}

const std::string* rtsp_header(const RtspHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (helper::string::ascii_iequals(key, name)) return &value;
    return nullptr;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // The largest number of 19 digits, 9,999,999,999,999,999,999, is below 2^64, so the loop
    // cannot overflow. Leading zeros count towards the 19.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::string build_rtsp_request(RtspConnection& connection, std::string_view method,
                               const std::optional<std::string>& url, const RtspHeaders& headers,
                               const std::optional<RtspBody>& body) {
    // Raised before use, so the first request carries CSeq 1. A request that is built but fails to
    // go out has used up its number too.
    ++connection.cseq;
    std::string out = fmt::format("{} {} RTSP/1.0\r\nCSeq: {}\r\nUser-Agent: {}\r\nClient-Instance: {}\r\n"
                                  "DACP-ID: {}\r\nActive-Remote: {}\r\n",
                                  method, url ? *url : connection.url, connection.cseq, kUserAgent,
                                  connection.identity.client_instance, connection.identity.dacp_id,
                                  connection.identity.active_remote);
    if (connection.session) out += fmt::format("Session: {}\r\n", *connection.session);
    for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
    if (body) out += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", body->content_type, body->bytes.size());
    out += "\r\n";
    if (body) out.append(body->bytes.begin(), body->bytes.end());
    return out;
}

std::variant<RtspResponse, std::string> write_rtsp_request(RtspConnection& connection, std::string_view method,
                                                           const std::optional<std::string>& url,
                                                           const RtspHeaders& headers,
                                                           const std::optional<RtspBody>& body) {
    const std::string request = build_rtsp_request(connection, method, url, headers, body);
    std::size_t done = 0;
    while (done < request.size()) {
        // May accept only part of the request, hence the loop. MSG_NOSIGNAL makes a connection
        // closed by the receiver come back as an error here instead of a SIGPIPE, whose default
        // action ends the process.
        const auto sent = ::send(connection.socket(), request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return fmt::format("{} : {}", method, system_error_text(errno));
        }
        if (sent == 0) return fmt::format("{} : failed to write whole buffer", method);
        done += static_cast<std::size_t>(sent);
    }
    // The next bytes on the stream are taken as the answer to this request, so two threads must
    // not use one connection at the same time.
    return judge_response(connection, method);
}

std::variant<RtspResponse, std::string> parse_rtsp_response(std::string_view bytes, std::string_view method) {
    HeldRtspAnswer answer{bytes};
    return judge_response(answer, method);
}

bool RtspQueue::push(RtspCommand command) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        items_.push_back(std::move(command));
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    ready_.notify_one();
    return true;
}

std::optional<std::deque<RtspCommand>> RtspQueue::take_batch() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    // Emptiness is tested rather than `closed_`: commands pushed before the close are still handed
    // out, and only the call after that returns none.
    if (items_.empty()) return std::nullopt;
    return std::exchange(items_, {});
}

void RtspQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<std::string> RtspLastError::take() {
    std::lock_guard lock(mutex);
    return std::exchange(text, std::nullopt);
}

void RtspLastError::store(std::string value) {
    std::lock_guard lock(mutex);
    text = std::move(value);
}

void coalesce_rtsp_batch(std::deque<RtspCommand>& batch) {
    std::deque<RtspCommand> kept;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (const auto* notify = std::get_if<RtspNotify>(&batch[i])) {
            bool replaced = false;
            // Only later entries are compared, and those have not been moved from yet. The
            // survivor keeps its own, later place: notifications A1, B and A2, where A1 and A2
            // share a key, leave B and A2. A call in between does not stop the replacement.
            for (std::size_t j = i + 1; j < batch.size() && !replaced; ++j)
                if (const auto* later = std::get_if<RtspNotify>(&batch[j])) replaced = later->key == notify->key;
            if (replaced) continue;
        }
        kept.push_back(std::move(batch[i]));
    }
    batch = std::move(kept);
}

void rtsp_notify(const std::shared_ptr<RtspQueue>& queue, std::string key, std::string method, RtspHeaders headers,
                 std::optional<RtspBody> body, bool record_failure) {
    if (!queue) return;
    // `method` is copied, not moved, because the next line still reads it.
    RtspNotify notify{std::move(key), method, std::nullopt, std::move(headers), std::move(body), record_failure};
    if (method == "OPTIONS") notify.url = "*";
    queue->push(std::move(notify));
}

std::optional<std::string> rtsp_call(const std::shared_ptr<RtspQueue>& queue, std::string method, RtspHeaders headers,
                                     std::chrono::milliseconds wait) {
    if (!queue) return std::string("connexion fermée");
    auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = reply->get_future();
    const std::string name = method;
    // The promise is moved into the command so that the queue side is its sole owner. If the
    // command is destroyed unanswered, the future reports a broken promise, which is caught below.
    // After a timeout the command stays queued and may still be sent; its late answer goes unread.
    if (!queue->push(RtspCall{std::move(method), std::move(headers), std::move(reply)}))
        return std::string("connexion fermée");
    if (answer.wait_for(wait) != std::future_status::ready) return name + " : pas de réponse";
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // the connection's thread ended without answering: the same as no answer
        return name + " : pas de réponse";
    }
}

namespace {

void airplay_rtsp_thread(std::shared_ptr<RtspQueue> queue, std::unique_ptr<RtspConnection> connection,
                         std::shared_ptr<RtspLastError> last_error) {
    while (auto batch = queue->take_batch()) {
        coalesce_rtsp_batch(*batch);
        for (auto& command : *batch) {
            if (auto* notify = std::get_if<RtspNotify>(&command)) {
                // A failure does not end the loop: later commands are still tried on the same
                // connection, and each reports its own error.
                auto result = write_rtsp_request(*connection, notify->method, notify->url, notify->headers, notify->body);
                if (auto* error = std::get_if<std::string>(&result)) {
                    LOG_DEBUG(kTarget, "📡 AirPlay : {} sans succès ({})", notify->method, *error);
                    if (notify->record_failure) last_error->store(*error);
                }
            } else {
                auto& call = std::get<RtspCall>(command);
                auto result = write_rtsp_request(*connection, call.method, std::nullopt, call.headers, std::nullopt);
                std::optional<std::string> outcome;
                if (auto* error = std::get_if<std::string>(&result)) outcome = *error;
                call.reply->set_value(std::move(outcome));
            }
        }
    }
}

}  // namespace

std::variant<RtspControl, std::string> start_rtsp_thread(std::unique_ptr<RtspConnection> connection) {
    RtspControl control;
    // Duplicated before the connection moves into the thread. The duplicate refers to the same
    // connection, so a shutdown through it also reaches the thread's own descriptors, which the
    // caller can no longer get at.
    control.socket = platform::net::duplicate_socket(connection->socket());
    control.queue = std::make_shared<RtspQueue>();
    control.last_error = std::make_shared<RtspLastError>();
    try {
        // If the thread cannot start, the lambda is destroyed together with the connection it
        // took, so the caller does not get the connection back.
        control.thread = std::thread([queue = control.queue, connection = std::move(connection),
                                      last_error = control.last_error]() mutable {
            platform::name_this_thread("tavrelo-airplay-rtsp");
            airplay_rtsp_thread(std::move(queue), std::move(connection), std::move(last_error));
        });
    } catch (const std::system_error& e) {
        return std::string(e.code().message());
    }
    return control;
}

void stop_rtsp_thread(RtspControl& control) {
    // The order matters. Closing first refuses new commands and wakes an idle thread; the shutdown
    // then releases one blocked in a send or receive, without which the join could wait as long as
    // the receiver stays silent. Commands still queued are tried on the dead connection. The
    // duplicate is closed only after the join. A second call finds nothing left to do.
    if (control.queue) control.queue->close();
    control.queue.reset();
    if (control.socket.valid()) ::shutdown(control.socket.get(), SHUT_RDWR);
    if (control.thread.joinable()) control.thread.join();
    control.socket.reset(-1);
}

}  // namespace tavrelo::core::network_player::airplay
