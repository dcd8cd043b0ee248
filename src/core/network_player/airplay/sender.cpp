/*
 * Runs one AirPlay session from connection to teardown. Opening a session either hands a new
 * source to the running session of the same receiver, or does the RTSP handshake and starts a
 * thread that owns the sender. That thread paces packets against an anchored clock: samples are
 * converted to 16 bits, framed as ALAC, encrypted if asked and sent by UDP, while two more threads
 * answer timing and resend requests. The opener and the session thread share the source under its
 * lock, and a generation number tells the thread that the source changed. Sequence number, RTP
 * time and position history belong to the session thread once it runs.
 */
#include "core/network_player/airplay/sender.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <boost/json/value.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/airplay/dacp.hpp"
#include "core/network_player/airplay/ntp_clock.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"
#include "platform/thread_name.hpp"
#include "platform/files/unique_fd.hpp"
#include "platform/net/sockets.hpp"

namespace tavrelo::core::network_player::airplay {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::network_player::airplay::sender";
constexpr std::string_view kCryptoTarget = "tavrelo_lib::core::network_player::airplay::crypto";
// Counted in frames, like every latency in this code. It stands in when the RECORD answer carries
// no readable Audio-Latency.
constexpr std::uint64_t kDefaultLatency = 88'200;
// Frames of silence sent with no source attached before the stream is flushed and left stopped.
constexpr std::uint64_t kSilenceLimit = 132'300;
// A session with no source is given back after this long, counted from the shared idle_since.
constexpr auto kIdleRelease = std::chrono::seconds(30);
constexpr auto kConnectTimeout = std::chrono::seconds(4);
// The session's end waits this long for the TEARDOWN answer, then closes the
// connection: a receiver that answers late or never must not hold the quit.
constexpr auto kTeardownWait = std::chrono::milliseconds(500);
constexpr int kSocketTimeoutMs = 5'000;

// The default argument reads errno at the call, so call it straight after the failing system call,
// before another call can overwrite the value.
std::string errno_text(int code = errno) { return std::system_category().message(code); }

std::string dotted(const std::array<std::uint8_t, 4>& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

// The four address bytes are already in network order and are copied as they are; only the port
// needs htons.
sockaddr_in socket_address(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    std::copy(address.begin(), address.end(), reinterpret_cast<std::uint8_t*>(&out.sin_addr));
    return out;
}

// Compares the address and not the port, so the receiver may send its requests from whichever port
// it likes. Another address family is refused before the cast to sockaddr_in.
bool from_peer(const sockaddr_storage& from, const std::array<std::uint8_t, 4>& peer) {
    if (from.ss_family != AF_INET) return false;
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
    return std::equal(peer.begin(), peer.end(), reinterpret_cast<const std::uint8_t*>(&v4.sin_addr));
}

void put16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Splits milliseconds into seconds and microseconds: 200 gives {0, 200000} and 5000 gives {5, 0}.
void set_timeout(int fd, int option, int milliseconds) {
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// A source may leave its shared flags and counters unset: a null flag reads as false and a null
// counter as 0, so the loop needs no checks of its own.
bool flag(const std::shared_ptr<std::atomic<bool>>& f) { return f && f->load(); }
std::uint64_t counter(const std::shared_ptr<std::atomic<std::uint64_t>>& c) { return c ? c->load() : 0; }

std::uint16_t local_port(int fd) {
    const auto endpoint = platform::net::local_ipv4_endpoint(fd);
    return endpoint ? endpoint->second : 0;
}

std::optional<std::array<std::uint8_t, 4>> local_address(int fd) {
    const auto endpoint = platform::net::local_ipv4_endpoint(fd);
    if (!endpoint) return std::nullopt;
    return endpoint->first;
}

// Throws when the random generator fails, rather than returning the zero it started from; the
// session set-up turns that into an error text.
std::uint64_t random_u64() {
    std::uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        throw std::runtime_error("aléa indisponible");
    return value;
}

// A TCP connection within the time-out, with the control connection's
// options; the error text otherwise.
std::variant<int, std::string> connect_tcp(const AirPlayReceiver& receiver) {
    const std::string where = fmt::format("connexion à {}:{} : ", dotted(receiver.address), receiver.port);
    platform::files::UniqueFd owned = platform::net::open_ipv4_socket(SOCK_STREAM | SOCK_NONBLOCK);
    if (!owned.valid()) return where + errno_text();
    const int fd = owned.get();
    const auto address = socket_address(receiver.address, receiver.port);
    // The socket is non-blocking, so connect normally reports EINPROGRESS and the poll below
    // bounds the wait. A plain blocking connect would wait for the system's own, much longer
    // time-out.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return where + errno_text(errno);
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kConnectTimeout).count()));
        int code = 0;
        socklen_t length = sizeof code;
        // Poll returning 0 means the time ran out. A writable socket does not yet mean a
        // connection: SO_ERROR holds the real outcome, for instance a refusal.
        if (ready == 0) code = ETIMEDOUT;
        else if (ready < 0) code = errno;
        else ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length);
        if (code != 0) return where + errno_text(code);
    }
    // Back to blocking mode, because the send and receive time-outs set next only matter for calls
    // that block.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    set_timeout(fd, SO_RCVTIMEO, kSocketTimeoutMs);
    set_timeout(fd, SO_SNDTIMEO, kSocketTimeoutMs);
    // Small RTSP requests leave at once instead of waiting to be merged with later data.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Ownership passes to the caller here; on each error return above, the UniqueFd still owns the
    // descriptor and closes it.
    return owned.release();
}

// Binds to port 0, so the system picks a free port, which local_port reads back for the SETUP
// request. The label goes into the error text.
std::variant<platform::files::UniqueFd, std::string> bind_udp(std::string_view label) {
    platform::files::UniqueFd fd = platform::net::open_ipv4_socket(SOCK_DGRAM);
    const auto any = socket_address({0, 0, 0, 0}, 0);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return fmt::format("port {} : {}", label, errno_text(errno));
    // Bounds each read of a responder, which rechecks its stop flag after every time-out.
    set_timeout(fd.get(), SO_RCVTIMEO, 200);
    return fd;
}

// The value after "name=" of the first part of a Transport value that has
// a valid 16-bit port there.
std::optional<std::uint16_t> transport_port(std::string_view transport, std::string_view name) {
    // With "RTP/AVP/UDP;server_port=6000;control_port=6001" and the name "control_port", the first
    // two parts do not match and the third gives 6001. The last part has no ';' after it: its end
    // is the text's size, so start ends one beyond it and the loop stops.
    std::size_t start = 0;
    while (start <= transport.size()) {
        auto end = transport.find(';', start);
        if (end == std::string_view::npos) end = transport.size();
        std::string_view part = transport.substr(start, end - start);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
        // The name must be followed directly by '=', so a longer name with the same beginning does
        // not match. A number that cannot be read or is above 65535 does not end the search; the
        // next parts are still tried.
        if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
            if (auto value = parse_unsigned_decimal(part.substr(name.size() + 1)); value && *value <= 0xFFFF)
                return static_cast<std::uint16_t>(*value);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// Converts as many samples as the shorter of the two spans holds. Full scale maps to 32767 on both
// sides, so -1.0 gives -32767 and -32768 never appears. 0.5 becomes 16383.5, then 16384 after
// rounding. The __restrict pointers promise that the buffers do not overlap, which the caller has
// to keep.
void convert_airplay_samples(std::span<const float> samples, std::span<std::int16_t> pcm) noexcept {
    const std::size_t n = std::min(samples.size(), pcm.size());
    const float* __restrict in = samples.data();
    std::int16_t* __restrict out = pcm.data();
    // Written without float comparisons or branches, so that the compiler
    // turns the blocks of 16 below into vector code: NaN (a magnitude above
    // infinity's) becomes 0 and the magnitude is clamped to 1.0 on the bits.
    // In double the half added is exact, so truncation rounds halves away
    // from zero.
    const auto one = [](float x) {
        const auto bits = std::bit_cast<std::uint32_t>(x);
        const std::uint32_t magnitude = bits & 0x7fffffffu;
        // All ones for a number or an infinity and all zeros for NaN, so the AND on the next line
        // clears NaN to +0.0 without a branch.
        const std::uint32_t keep = 0u - static_cast<std::uint32_t>(magnitude <= 0x7f800000u);
        // Positive floats sort like their bit patterns, so an integer minimum against the bits of
        // 1.0 clamps the magnitude, infinity included. The sign bit is put back afterwards.
        const std::uint32_t clamped = (std::min(magnitude, 0x3f800000u) | (bits & 0x80000000u)) & keep;
        const auto scaled = static_cast<double>(std::bit_cast<float>(clamped) * 32767.0f);
        return static_cast<std::int16_t>(static_cast<int>(scaled + std::copysign(0.5, scaled)));
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (std::size_t j = 0; j < 16; ++j) out[i + j] = one(in[i + j]);
    // The remainder, fewer than 16 samples, goes through the same conversion and so gives the same
    // values as the blocks.
    for (; i < n; ++i) out[i] = one(in[i]);
}

// Wraps interleaved stereo samples in an uncompressed ALAC element and replaces whatever the
// payload held. An odd last sample is dropped. Two frames make four samples: 23 + 32 + 64 + 3 =
// 122 bits, rounded up to 16 bytes, which are 6 of header, 8 of samples and 2 of tail.
void write_alac_frame(std::span<const std::int16_t> pcm, std::vector<std::uint8_t>& payload) {
    const auto frames = static_cast<std::uint32_t>(pcm.size() / 2);
    const std::size_t count = std::size_t{frames} * 2;
    // 23 bits of element header, 32 of sample count, 16 per sample, 3 of
    // end tag.
    payload.resize((23 + 32 + count * 16 + 3 + 7) / 8);
    std::uint8_t* out = payload.data();
    // Channel pair, instance 0, 12 unused bits, sample count stated, no
    // extra bytes, uncompressed: 001 0000 000000000000 1 00 1; then the
    // count. Those 55 bits fill six bytes and leave 7 over.
    const std::uint64_t head = (std::uint64_t{0b00100000000000000001001} << 32) | frames;
    // The 55 header bits sit at the bottom of the 64-bit word, so the first byte is bits 54 to 47
    // and the sixth is bits 14 to 7. Bits 6 to 0 stay pending for the first sample.
    for (int b = 0; b < 6; ++b) out[b] = static_cast<std::uint8_t>(head >> (47 - 8 * b));
    auto pending = static_cast<std::uint32_t>(head & 0x7F);
    out += 6;
    // Every sample is thus written 7 bits late: each output word is the 7
    // low bits of the sample before and the 9 high bits of this one. The
    // words go big-endian through a small buffer, which keeps the loop free
    // of byte stores the compiler would not vectorise.
    const auto* in = reinterpret_cast<const std::uint16_t*>(pcm.data());
    std::array<std::uint16_t, 256> words;
    for (std::size_t start = 0; start < count; start += words.size()) {
        const std::size_t chunk = std::min(words.size(), count - start);
        const auto word = [&](std::size_t i) {
            // The very first word has no sample before it and takes the header's 7 pending bits
            // instead. The blocks of 16 below read in[k - 1] directly, which is why word(0) is
            // written before them.
            const std::uint32_t before = start + i == 0 ? pending : std::uint32_t{in[start + i - 1]};
            const auto w = static_cast<std::uint16_t>((before << 9) | (std::uint32_t{in[start + i]} >> 7));
            // Swaps the two bytes, so that the memcpy from a little-endian machine puts the high
            // byte first in the payload.
            return static_cast<std::uint16_t>((w << 8) | (w >> 8));
        };
        std::size_t i = 0;
        if (start == 0) words[i++] = word(0);
        for (; i + 16 <= chunk; i += 16)
            for (std::size_t j = 0; j < 16; ++j) {
                const std::size_t k = start + i + j;
                const auto w = static_cast<std::uint16_t>((std::uint32_t{in[k - 1]} << 9) | (std::uint32_t{in[k]} >> 7));
                words[i + j] = static_cast<std::uint16_t>((w << 8) | (w >> 8));
            }
        for (; i < chunk; ++i) words[i] = word(i);
        std::memcpy(out + 2 * start, words.data(), 2 * chunk);
    }
    out += 2 * count;
    // With no samples the header's own 7 bits are still pending and go into the tail unchanged.
    if (count > 0) pending = std::uint32_t{in[count - 1]} & 0x7F;
    // The 7 bits over and the end tag 111: one byte and two bits.
    const std::uint32_t tail = (pending << 3) | 7;
    out[0] = static_cast<std::uint8_t>(tail >> 2);
    out[1] = static_cast<std::uint8_t>(tail << 6);
}

// Maps the slider to the protocol's decibel scale, where -144 means mute and the audible range
// runs from -30 to 0. So 1 gives -29.7, 50 gives -15 and 100 gives 0; values above 100 count as
// 100.
double airplay_volume_db(std::uint8_t percent) noexcept {
    if (percent == 0) return -144.0;
    return -30.0 + 30.0 * static_cast<double>(std::min<std::uint8_t>(percent, 100)) / 100.0;
}

std::string airplay_volume_body(std::uint8_t percent) {
    return fmt::format("volume: {:.6f}\r\n", airplay_volume_db(percent));
}

// Both steps join their threads before the members, and with them the sockets, are destroyed. The
// responders hold bare descriptor numbers, so a socket closed earlier could leave them reading a
// number already reused elsewhere. This also cleans up a sender whose set-up stopped halfway.
AirPlaySender::~AirPlaySender() {
    stop_rtsp_thread(rtsp);
    stop_airplay_responders(*this);
}

// The RTP frame that the stream's clock has reached: the base plus the time since the anchor, in
// frames. Before the anchor it stays at the base. Half a second after it, the result is the base
// plus half of kSampleRate.
std::uint64_t AirPlaySender::frames_due(clock::time_point now) const noexcept {
    if (now <= anchor) return base_frames;
    // Nanoseconds multiplied by the sample rate would outgrow 64 bits after some days of play; 128
    // bits keep the product exact before the division.
    const auto elapsed = static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor).count());
    return base_frames + static_cast<std::uint64_t>(elapsed * kSampleRate / 1'000'000'000u);
}

// The frame the listener hears now, which is the due frame less the latency. It is held at 0,
// since the unsigned subtraction would otherwise wrap to a huge frame number.
std::uint64_t AirPlaySender::audible_frame(clock::time_point now) const noexcept {
    const std::uint64_t due = frames_due(now);
    return due > latency ? due - latency : 0;
}

// Sends the contents of s.samples as one RTP packet, then moves the sequence number and the RTP
// time on. Callers fill s.samples first and, if they need the marker, read marker_pending before
// the call, because it is cleared here.
void encrypt_airplay_packet(AirPlaySender& s) {
    convert_airplay_samples(s.samples, s.pcm);
    write_alac_frame(s.pcm, s.payload);
    if (s.crypto && !s.crypto->encrypt_in_place(s.payload))
        LOG_WARN(kCryptoTarget, "📡 AirPlay : chiffrement d'un paquet impossible");
    std::vector<std::uint8_t> packet(12 + s.payload.size());
    packet[0] = 0x80;
    // The payload type is 0x60; the top bit is the RTP marker, set on the first packet after a new
    // anchor.
    packet[1] = s.marker_pending ? 0xE0 : 0x60;
    put16(&packet[2], s.seq);
    // s.rtp is a 64-bit counter so that comparisons in the loop survive the wrap; only its low 32
    // bits travel in the packet.
    put32(&packet[4], static_cast<std::uint32_t>(s.rtp));
    put32(&packet[8], s.ssrc);
    std::copy(s.payload.begin(), s.payload.end(), packet.begin() + 12);
    s.marker_pending = false;
    // A failed send is logged and nothing more: the packet still enters the history and the
    // numbers still advance, so the stream keeps its timing and the receiver can ask for that
    // packet again.
    if (::send(s.audio_socket.get(), packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
        LOG_DEBUG(kTarget, "📡 AirPlay : paquet non envoyé ({})", errno_text());
    if (s.history) {
        // The control responder searches this history from its own thread, hence the lock. The
        // oldest packet goes out first, which bounds the memory at kHistoryCapacity packets.
        std::lock_guard lock(s.history->mutex);
        if (s.history->packets.size() >= kHistoryCapacity) s.history->packets.pop_front();
        s.history->packets.emplace_back(s.seq, std::move(packet));
    }
    ++s.seq;
    s.rtp += kFramesPerPacket;
}

// Ties the stream to the clock: at the NTP time in bytes 8 to 15, the stream is at rtp_time (the
// last word), and the frame kSyncLatency earlier is in the second word. The first byte is 0x90
// instead of 0x80 for the first sync after an anchor.
std::array<std::uint8_t, 20> airplay_sync_packet(std::uint64_t rtp_time, bool first) {
    std::array<std::uint8_t, 20> out{};
    out[0] = first ? 0x90 : 0x80;
    out[1] = 0xD4;
    out[2] = 0x00;
    out[3] = 0x07;
    put32(&out[4], static_cast<std::uint32_t>(rtp_time - kSyncLatency));
    const auto now = ntp_now();
    std::copy(now.begin(), now.end(), out.begin() + 8);
    put32(&out[16], static_cast<std::uint32_t>(rtp_time));
    return out;
}

void send_airplay_sync(AirPlaySender& s, std::uint64_t rtp_time, bool first) {
    const auto packet = airplay_sync_packet(rtp_time, first);
    const auto to = socket_address(s.receiver_address, s.control_port);
    ::sendto(s.control_socket.get(), packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

namespace {

// Both responders answer the receiver of the session only: a request from
// elsewhere could otherwise turn an 8-byte datagram into 128 packets sent
// toward any address.
void timing_responder(int fd, std::array<std::uint8_t, 4> peer, std::shared_ptr<std::atomic<bool>> stop,
                      std::shared_ptr<std::atomic<std::uint64_t>> answers) {
    std::uint8_t buffer[128];
    while (!stop->load()) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const auto got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // A time-out gives -1 and a shutdown gives 0; both fall under the length check and lead
        // back to the stop flag. The type is compared without its top bit, the marker.
        if (got < 32 || (buffer[1] & 0x7F) != 0x52 || !from_peer(from, peer)) continue;
        std::uint8_t reply[32] = {0x80, 0xD3, 0x00, 0x07};
        // The request's own send time is echoed as the reference time. With the time of arrival
        // and the time of the reply behind it, the receiver can work out the clock offset and the
        // round trip.
        std::copy(buffer + 24, buffer + 32, reply + 8);
        const auto received = ntp_now();
        std::copy(received.begin(), received.end(), reply + 16);
        const auto sent = ntp_now();
        std::copy(sent.begin(), sent.end(), reply + 24);
        ::sendto(fd, reply, sizeof reply, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from), length);
        // The session loop reads this count: a first answer ends its wait before the first music
        // packet.
        answers->fetch_add(1);
    }
}

void control_responder(int fd, std::array<std::uint8_t, 4> peer, std::shared_ptr<PacketHistory> history,
                       std::shared_ptr<std::atomic<bool>> stop) {
    std::uint8_t buffer[128];
    std::vector<std::uint8_t> reply;
    reply.reserve(1600);
    while (!stop->load()) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const auto got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 8 || (buffer[1] & 0x7F) != 0x55 || !from_peer(from, peer)) continue;
        // The request names the first missing sequence number and how many follow, both
        // big-endian. The count is cut to kMaxRetransmit.
        const auto first = static_cast<std::uint16_t>((buffer[4] << 8) | buffer[5]);
        const std::size_t count = std::min<std::size_t>((buffer[6] << 8) | buffer[7], kMaxRetransmit);
        std::lock_guard lock(history->mutex);
        for (std::size_t i = 0; i < count; ++i) {
            // The cast wraps as the sequence numbers do: from 65535, the second wanted packet is
            // 0.
            const auto wanted = static_cast<std::uint16_t>(first + i);
            for (const auto& [seq, packet] : history->packets) {
                if (seq != wanted) continue;
                // The stored packet goes out whole, as it was first sent, behind a four-byte
                // header. A number no longer in the history gets no answer.
                reply.assign({0x80, 0xD6, 0x00, 0x01});
                reply.insert(reply.end(), packet.begin(), packet.end());
                ::sendto(fd, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from), length);
                break;
            }
        }
    }
}

}  // namespace

// Needs both sockets bound and receiver_address and timing_answers in place, since the threads
// copy them at the start. If the second thread cannot be created, the exception leaves the first
// one running, and the sender's destructor stops it.
void start_airplay_responders(AirPlaySender& s) {
    s.history = std::make_shared<PacketHistory>();
    s.responders_stop = std::make_shared<std::atomic<bool>>(false);
    s.timing_responder =
        std::thread(timing_responder, s.timing_socket.get(), s.receiver_address, s.responders_stop, s.timing_answers);
    s.control_responder =
        std::thread(control_responder, s.control_socket.get(), s.receiver_address, s.history, s.responders_stop);
}

void stop_airplay_responders(AirPlaySender& s) {
    // The flag is raised before the shutdown, so a responder woken by it finds the flag set and
    // leaves its loop. Calling this again does nothing harmful, as joined threads are no longer
    // joinable.
    if (s.responders_stop) s.responders_stop->store(true);
    // A responder waits in its read for up to its socket's 200 ms; the
    // shutdown ends the read at once (the read answers 0), so that a
    // session's end, the program's quit among them, does not wait for it.
    for (const int fd : {s.timing_socket.get(), s.control_socket.get()})
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (s.timing_responder.joinable()) s.timing_responder.join();
    if (s.control_responder.joinable()) s.control_responder.join();
}

// ---------------------------------------------------------------- the loop

namespace {

using clock = std::chrono::steady_clock;

// The steady clock moved by a shared offset, so the loop's idea of time can be shifted from
// outside without touching the clock itself.
clock::time_point loop_now() {
    return clock::now() + std::chrono::nanoseconds(airplay_loop_clock_offset.load());
}

// Names the next packet to be sent, so the receiver drops what lies before it. Gives the error
// text if the request failed; the callers then treat the session as lost.
std::optional<std::string> airplay_flush(AirPlaySender& s) {
    return rtsp_call(s.rtsp.queue, "FLUSH",
                     {{"RTP-Info", fmt::format("seq={};rtptime={}", s.seq, static_cast<std::uint32_t>(s.rtp))}});
}

void airplay_set_parameter(AirPlaySender& s, std::string content_type, std::vector<std::uint8_t> body,
                           std::uint64_t rtp_time) {
    RtspBody payload{content_type, std::move(body)};
    rtsp_notify(s.rtsp.queue, content_type, "SET_PARAMETER",
                {{"RTP-Info", fmt::format("rtptime={}", static_cast<std::uint32_t>(rtp_time))}}, std::move(payload),
                false);
}

// Tells the receiver the slider's value when it differs from the last one
// sent (the first time: at once, ahead of the session's first samples). A
// receiver that refuses it keeps playing at its own volume.
void follow_airplay_volume(AirPlaySender& s, const AirPlaySource& source) {
    if (!source.volume) return;
    const std::uint8_t percent = source.volume->load();
    // volume_sent is recorded before the request is queued, so a refused value is not repeated on
    // each pass; the next move of the slider sends again.
    if (s.volume_sent == percent) return;
    s.volume_sent = percent;
    const std::string body = airplay_volume_body(percent);
    rtsp_notify(s.rtsp.queue, "volume", "SET_PARAMETER", {},
                RtspBody{"text/parameters", std::vector<std::uint8_t>(body.begin(), body.end())}, false);
}

// Restarts the clock at the next packet: from now on frames_due(now) equals s.rtp, so the loop may
// send up to kSendAhead frames at once. The RTP time does not jump. The sync sent here goes ahead
// of the first packet and tells the receiver the new relation.
void reanchor(AirPlaySender& s, clock::time_point now) {
    s.base_frames = s.rtp;
    s.anchor = now;
    s.stopped = false;
    s.marker_pending = true;
    s.silence_frames = 0;
    send_airplay_sync(s, s.rtp, true);
    s.last_sync = now;
}

// The source position the receiver plays from now on, told to the player.
void set_audible(AirPlaySender& s, std::uint64_t position) {
    s.audible_position = position;
    airplay_session_slot().heard_frame.store(static_cast<std::int64_t>(position));
}

// Drops the packets whose last frame the listener has passed and keeps the position of the latest
// one. With packets ending at 1000, 1352 and 1704 and a at 1400, the first two go and the position
// is that of the second.
void advance_audible(AirPlaySender& s, std::uint64_t a) {
    auto& slot = airplay_session_slot();
    while (!s.position_history.empty() && s.position_history.front().rtp_end <= a) {
        // The packet holding the change of track has been heard, so the track before no longer
        // sounds and its length is cleared.
        if (s.position_history.front().starts_track) slot.sounding_track_frames.store(0);
        s.audible_position = s.position_history.front().position_end;
        s.position_history.pop_front();
    }
    set_audible(s, s.audible_position);
}

// No source is attached: nothing of a track is heard.
void forget_heard() {
    auto& slot = airplay_session_slot();
    slot.sounding_track_frames.store(0);
    slot.heard_frame.store(-1);
}

// The packets not yet heard are forgotten (a flush, a seek, another
// source): so is a gapless change among them.
void forget_unheard(AirPlaySender& s) {
    s.position_history.clear();
    s.sent_position = 0;
    airplay_session_slot().sounding_track_frames.store(0);
}

void drop_replay(AirPlaySender& s) {
    s.replay.clear();
    s.replay_at = 0;
}

// At a pause, after the flush: what was sent and not heard, then what was
// still waiting to be sent again, is sent at the resume, from the frame
// last heard on.
void keep_unheard_for_replay(AirPlaySender& s) {
    // Built in a new vector because the rest of the old replay is still needed: the order is sent
    // but unheard packets first, then what had not been sent a second time. Needs advance_audible
    // beforehand, or music already heard would be repeated.
    std::vector<float> replay;
    replay.reserve(s.position_history.size() * 704 + (s.replay.size() - s.replay_at));
    for (const auto& packet : s.position_history) replay.insert(replay.end(), packet.samples.begin(), packet.samples.end());
    replay.insert(replay.end(), s.replay.begin() + static_cast<std::ptrdiff_t>(s.replay_at), s.replay.end());
    s.replay = std::move(replay);
    s.replay_at = 0;
    s.replay_position = s.audible_position;
    forget_unheard(s);
}

// Fills the packet's samples: what waits to be sent again first, then the
// source. The source position after the packet.
std::uint64_t fill_from_replay_then_source(AirPlaySender& s, const AirPlaySource& source) {
    std::size_t filled = 0;
    if (s.replay_at < s.replay.size()) {
        filled = std::min(s.samples.size(), s.replay.size() - s.replay_at);
        std::copy_n(s.replay.begin() + static_cast<std::ptrdiff_t>(s.replay_at), filled, s.samples.begin());
        s.replay_at += filled;
        // Two floats make one stereo frame, so the position moves by half the number of samples
        // copied.
        s.replay_position += filled / 2;
        if (s.replay_at == s.replay.size()) drop_replay(s);
    }
    // A packet filled from the replay leaves the source unread. replay_position stays valid even
    // when the replay has just run out, since drop_replay clears only the samples and the index.
    if (filled == s.samples.size()) return s.replay_position;
    const std::span<float> rest = std::span<float>(s.samples).subspan(filled);
    // A source without a reader yields silence, so the stream keeps its pace.
    if (source.reader) source.reader(rest);
    else std::fill(rest.begin(), rest.end(), 0.0f);
    return counter(source.frame_position);
}

// Sync, keep-alive and the control thread's last failure; the failure text
// when the session is lost.
std::optional<std::string> housekeeping(AirPlaySender& s, clock::time_point now) {
    // A stopped stream has no running clock to describe, so syncs pause until reanchor sends a
    // first one again.
    if (!s.stopped && now - s.last_sync >= std::chrono::seconds(1)) {
        send_airplay_sync(s, s.frames_due(now), false);
        s.last_sync = now;
    }
    // Goes out in every state, paused and idle included, to keep the control connection in use
    // while nothing else is said on it.
    if (now - s.last_keepalive >= std::chrono::seconds(10)) {
        rtsp_notify(s.rtsp.queue, "keepalive", "OPTIONS", {}, std::nullopt, true);
        s.last_keepalive = now;
    }
    // Taking the error also removes it, so one failure is reported once. Notifications return
    // nothing where they are queued; their failures surface here.
    return s.rtsp.last_error ? s.rtsp.last_error->take() : std::nullopt;
}

std::uint64_t duration_frames(double seconds) {
    const double frames = seconds * static_cast<double>(kSampleRate);
    // Written as a negated comparison so that NaN ends here too, along with zero and negative
    // lengths. The next line caps values beyond 64 bits, whose conversion would be undefined.
    if (!(frames > 0)) return 0;
    if (frames >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(frames);
}

// State 1 is a new record and sends the text, the cover and the progress; state 0 repeats the
// progress alone, after a restart of the stream. Each part also depends on what the receiver
// announced it takes.
void send_metadata(AirPlaySender& s, int state, std::uint64_t a) {
    if (!s.metadata) return;
    const std::uint64_t t = static_cast<std::uint32_t>(s.track_start_rtp);
    if (state == 1 && s.metadata_text) airplay_set_parameter(s, "application/x-dmap-tagged", s.metadata->dmap, t);
    if (state == 1 && s.metadata_artwork && s.metadata->cover)
        airplay_set_parameter(s, "image/jpeg", *s.metadata->cover, t);
    if (s.metadata_progress && s.metadata->duration) {
        // Never before the track's start, which could otherwise happen while the lead-in or the
        // end of the track before still sounds.
        const std::uint64_t current = std::max(a, s.track_start_rtp);
        const std::uint64_t end = s.track_start_rtp + duration_frames(*s.metadata->duration);
        const std::string body = fmt::format("progress: {}/{}/{}\r\n", static_cast<std::uint32_t>(t),
                                             static_cast<std::uint32_t>(current), static_cast<std::uint32_t>(end));
        airplay_set_parameter(s, "text/parameters", std::vector<std::uint8_t>(body.begin(), body.end()), t);
    }
}

// Why the loop ended: the owner asked for it, the session stayed idle too long, or the receiver or
// its connection failed.
enum class Ending { Closing, Released, Lost };

}  // namespace

// Each pass handles a close or flush request, then the idle case, a new source, a seek, new
// metadata and a pause, and then sends at most one packet. The source is used only under
// source_lock, which is released before the sleeps so that another thread can swap the source.
// Each failed request leads to the Lost ending.
void airplay_session_loop(std::unique_ptr<AirPlaySender> sender) {
    AirPlaySender& s = *sender;
    AirPlayShared& shared = *s.shared;
    Ending ending = Ending::Closing;
    std::string lost;
    const auto lose = [&](std::string text) {
        ending = Ending::Lost;
        lost = std::move(text);
    };
    for (;;) {
        if (shared.close_requested.load()) break;
        const auto now = loop_now();
        // The exchange takes the request, so one request causes one flush. A stream already
        // stopped has nothing at the receiver to drop.
        if (shared.flush_requested.exchange(false)) {
            drop_replay(s);
            if (!s.stopped) {
                if (auto error = airplay_flush(s)) {
                    lose(*error);
                    break;
                }
                s.stopped = true;
            }
        }
        std::unique_lock source_lock(shared.source_lock);
        if (!shared.source) {
            source_lock.unlock();
            // Idle.
            airplay_lag_frames().store(0);
            forget_heard();
            clock::time_point idle_since;
            {
                std::lock_guard idle(shared.idle_lock);
                idle_since = shared.idle_since;
            }
            // Giving the session back lets other senders use the receiver. The next opening finds
            // ended set and builds a new session.
            if (now - idle_since > kIdleRelease) {
                ending = Ending::Released;
                break;
            }
            // Silence keeps the stream running for a while after a source leaves, so that a next
            // one can follow without a restart. After the limit the stream is flushed and stopped,
            // and no more packets are sent until a source arrives.
            if (!s.stopped && s.silence_frames >= kSilenceLimit) {
                if (auto error = airplay_flush(s)) {
                    lose(*error);
                    break;
                }
                s.stopped = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (s.stopped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (s.rtp < s.frames_due(now) + kSendAhead) {
                s.samples.fill(0.0f);
                encrypt_airplay_packet(s);
                s.silence_frames += kFramesPerPacket;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
            // The clock is read afresh, because the flush or the sleep above may have taken a
            // while.
            if (auto error = housekeeping(s, loop_now())) {
                lose(*error);
                break;
            }
            continue;
        }
        AirPlaySource& source = *shared.source;
        follow_airplay_volume(s, source);
        // Another source was attached. Positions start from zero and the seek count is taken as it
        // stands, so seeks made before the attachment are not mistaken for a new one. This step
        // sends no FLUSH: music of the old source already at the receiver is dropped only by a
        // separate flush.
        if (shared.generation != s.generation) {
            s.generation = shared.generation;
            forget_unheard(s);
            drop_replay(s);
            set_audible(s, 0);
            s.track_start_rtp = s.rtp;
            s.seeks_seen = counter(source.seeks);
        }
        if (const std::uint64_t seeks = counter(source.seeks); seeks != s.seeks_seen) {
            // A seek: the receiver still holds about two seconds of the old
            // place, and a pause's unheard music is of the old place too.
            // Both go; the music starts again from the target after the
            // lead-in, as at a resume.
            s.seeks_seen = seeks;
            forget_unheard(s);
            drop_replay(s);
            set_audible(s, counter(source.frame_position));
            airplay_lag_frames().store(0);
            if (!s.stopped) {
                if (auto error = airplay_flush(s)) {
                    source_lock.unlock();
                    lose(*error);
                    break;
                }
                s.stopped = true;
            }
        }
        if (auto record = take_pending_now_playing()) {
            s.metadata = std::move(record);
            // The record waits until the listener reaches the track's first frame, so the
            // receiver's display changes with the sound and not with the sending.
            s.metadata_due = s.track_start_rtp;
            s.metadata_state = 1;
        }
        if (flag(source.paused) || flag(source.stop_requested)) {
            // Paused.
            if (!s.stopped) {
                // Before the flush, so that the audible position is up to date: the rewind and the
                // replay both start from it.
                advance_audible(s, s.audible_frame(now));
                if (auto error = airplay_flush(s)) {
                    source_lock.unlock();
                    lose(*error);
                    break;
                }
                s.stopped = true;
                const bool pausing = flag(source.paused) && !flag(source.stop_requested);
                // The source can go back, so it is sent to the frame last heard and nothing has to
                // be kept here. The sample position is twice the frame position, as the samples
                // are interleaved stereo.
                if (pausing && flag(source.rewind_allowed)) {
                    forget_unheard(s);
                    drop_replay(s);
                    airplay_lag_frames().store(0);
                    if (source.seek_request) source.seek_request->store(static_cast<std::int64_t>(s.audible_position));
                    if (source.sample_position) source.sample_position->store(2 * s.audible_position);
                    if (source.frame_position) source.frame_position->store(s.audible_position);
                    // Last: the source and whoever waits for the rewind take
                    // the flush as the sign that the rest is in place.
                    if (source.flush) source.flush->store(true);
                } else if (pausing) {
                    // The source cannot rewind: the flushed music is sent
                    // again at the resume, and the position shown stays at
                    // the frame last heard.
                    keep_unheard_for_replay(s);
                    const std::uint64_t read = counter(source.frame_position);
                    // With 200000 frames read and 120000 heard, the lag is 80000. It drops to 0
                    // rather than wrapping when the read position is behind, as it can be just
                    // after a gapless change.
                    airplay_lag_frames().store(read > s.audible_position ? read - s.audible_position : 0);
                } else {
                    // A stop: nothing will be resumed, so the unheard music is dropped and the
                    // position becomes the source's own.
                    forget_unheard(s);
                    drop_replay(s);
                    set_audible(s, counter(source.frame_position));
                    airplay_lag_frames().store(0);
                }
            }
            source_lock.unlock();
            if (auto error = housekeeping(s, loop_now())) {
                lose(*error);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Read once, so the whole pass decides alike even if the flag changes when the source is
        // read.
        const bool restart = flag(source.flush);
        // The first start waits until the receiver has asked for the time at least once, so that
        // it can place the first sync on its own clock. After timing_deadline the music starts
        // regardless, and the loop does not wait again.
        if (s.stopped && s.awaiting_timing) {
            if (s.timing_answers->load() == 0 && now < s.timing_deadline) {
                source_lock.unlock();
                if (auto error = housekeeping(s, loop_now())) {
                    lose(*error);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            s.awaiting_timing = false;
        }
        if (restart) drop_replay(s);
        // The source jumped while playing: what the receiver holds is dropped and the music goes
        // on from the next packet, without a lead-in.
        if (restart && !s.stopped) {
            if (auto error = airplay_flush(s)) {
                source_lock.unlock();
                lose(*error);
                break;
            }
            reanchor(s, now);
        } else if (s.stopped) {
            reanchor(s, now);
            if (!restart) s.lead_in_packets = kLeadInPackets;
        } else if (s.frames_due(now) > s.rtp + kSampleRate) {
            reanchor(s, now);
        }
        if (s.rtp >= s.frames_due(now) + kSendAhead) {
            source_lock.unlock();
            if (auto error = housekeeping(s, loop_now())) {
                lose(*error);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            continue;
        }
        if (s.lead_in_packets > 0) {
            // Silence needs nothing from the source, so the lock is given up first and the
            // source's position stays where it is.
            source_lock.unlock();
            --s.lead_in_packets;
            // encrypt_airplay_packet clears marker_pending on the first silent packet; this
            // remembers it, so that the first packet with music is still treated as the start of a
            // stretch.
            s.lead_in_marked = s.lead_in_marked || s.marker_pending;
            s.samples.fill(0.0f);
            encrypt_airplay_packet(s);
            if (auto error = housekeeping(s, loop_now())) {
                lose(*error);
                break;
            }
            continue;
        }
        const std::uint64_t pos = fill_from_replay_then_source(s, source);
        // Released once the samples are copied, so that encryption and sending do not hold up a
        // change of source.
        source_lock.unlock();
        // Done after the read, as pos is then the position in the new place. The packets sent
        // before belong to the old place and were flushed.
        if (restart) {
            forget_unheard(s);
            set_audible(s, pos);
        }
        // Must come before encrypt_airplay_packet, which clears marker_pending.
        const bool marker = s.marker_pending || std::exchange(s.lead_in_marked, false);
        encrypt_airplay_packet(s);
        // The source's position goes back only at a gapless change (a seek
        // or a rewind comes with a flush): the packet holds the end of the
        // track before, which still sounds until the packet is heard.
        const bool starts_track = !restart && pos < s.sent_position;
        // The length of the track that is ending: what had been read of it, plus its share of this
        // packet. With 10000 frames read before and pos at 100, its share is kFramesPerPacket -
        // 100 frames.
        if (starts_track)
            airplay_session_slot().sounding_track_frames.store(
                s.sent_position + (pos < kFramesPerPacket ? kFramesPerPacket - pos : 0));
        s.sent_position = pos;
        // s.rtp has already moved past the packet, so it is stored as the packet's end. The
        // samples are kept in case a pause has to send them again.
        s.position_history.push_back({s.rtp, pos, s.samples, starts_track});
        // The frame at which position 0 of the track lies: with s.rtp at 500000 and pos at 44100,
        // the track began at 455900.
        s.track_start_rtp = s.rtp > pos ? s.rtp - pos : 0;
        if (restart || marker) {
            // The first frame of the packet just sent. A record already sent (state 2) goes back
            // to state 0 for a new progress message, while one still waiting keeps state 1 and is
            // sent in full.
            s.metadata_due = s.rtp - kFramesPerPacket;
            if (s.metadata_state == 2) s.metadata_state = 0;
        }
        const std::uint64_t a = s.audible_frame(now);
        advance_audible(s, a);
        // What was read so far is heard once the receiver reaches the
        // packet just sent: counted on the stream's own clock, with the
        // latency the session negotiated, not by the source's positions,
        // which start again from 0 at a gapless change while the receiver
        // still plays the track before.
        airplay_lag_frames().store(s.rtp > a ? s.rtp - a : 0);
        // Nothing is sent twice: the state goes to 2 first, and the old value tells send_metadata
        // what to send.
        if (s.metadata_state != 2 && a >= s.metadata_due) {
            const int state = s.metadata_state;
            s.metadata_state = 2;
            send_metadata(s, state, a);
        }
        if (auto error = housekeeping(s, loop_now())) {
            lose(*error);
            break;
        }
    }

    switch (ending) {
        case Ending::Closing:
            rtsp_call(s.rtsp.queue, "TEARDOWN", {}, kTeardownWait);
            LOG_INFO(kTarget, "📡 AirPlay : session fermée");
            break;
        case Ending::Released:
            rtsp_call(s.rtsp.queue, "TEARDOWN", {}, kTeardownWait);
            LOG_INFO(kTarget, "📡 AirPlay : session rendue après inactivité");
            break;
        // No TEARDOWN is sent here. If a source is attached, it is told to stop and the error is
        // shown; with none, nothing is playing and the log entry is enough.
        case Ending::Lost: {
            LOG_WARN(kTarget, "📡 AirPlay : session perdue avec {} ({})", s.receiver_name, lost);
            std::lock_guard source_lock(shared.source_lock);
            if (shared.source) {
                // The flag is set before the bell rings, so whoever the bell wakes finds it set.
                if (shared.source->stop_requested) {
                    shared.source->stop_requested->store(true);
                    if (shared.source->stop_bell) shared.source->stop_bell->ring();
                }
                if (auto* app = AIRPLAY_APP_HANDLE.get())
                    audio_player::emit_track_path_event(app, "network-player-error",
                                                        fmt::format("AirPlay — {} : {}", s.receiver_name, lost));
            }
            break;
        }
    }
    // Set before the slow clean-up, so that an opening in the meantime does not attach its source
    // to this dying session. The sender goes last because it holds the reference behind shared.
    shared.ended.store(true);
    airplay_lag_frames().store(0);
    forget_heard();
    sender.reset();  // control thread, responders, sockets
}

// ---------------------------------------------------------------- set-up

namespace {

// The slider of the attached source; none without one.
std::optional<std::uint8_t> attached_volume(AirPlayShared& shared) {
    // Called from the remote-control server, outside the session thread, hence the lock.
    std::lock_guard lock(shared.source_lock);
    if (!shared.source || !shared.source->volume) return std::nullopt;
    return shared.source->volume->load();
}

// A volume the receiver asked for through its remote control: the slider
// takes it (the sender then sets it on the receiver, as for a move of the
// slider), the page shows it and the next start begins with it. The file is
// written on the blocking pool, in turn with the commands' own writes.
void follow_receiver_volume(AirPlayShared& shared, std::uint8_t level) {
    {
        std::lock_guard lock(shared.source_lock);
        if (!shared.source || !shared.source->volume) return;
        shared.source->volume->store(level);
    }
    settings_manager::post_startup_volume(level);
    if (auto* app = AIRPLAY_APP_HANDLE.get()) app->emit("network-player-volume", boost::json::value(std::uint64_t{level}));
}

// Connects and walks through OPTIONS, ANNOUNCE, SETUP and RECORD, then returns a sender ready for
// the loop. An error comes back as text, and the return destroys what was built so far: the
// destructors stop the threads already started and close the sockets.
std::variant<std::unique_ptr<AirPlaySender>, std::string> set_up_session(const AirPlayReceiver& receiver,
                                                                         std::shared_ptr<AirPlayShared> shared) {
    auto sender = std::make_unique<AirPlaySender>();
    AirPlaySender& s = *sender;
    s.shared = std::move(shared);
    s.receiver_address = receiver.address;
    s.receiver_name = receiver.name;
    s.metadata_text = receiver.metadata_text;
    s.metadata_artwork = receiver.metadata_artwork;
    s.metadata_progress = receiver.metadata_progress;

    auto connected = connect_tcp(receiver);
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    platform::files::UniqueFd owned(std::get<int>(connected));
    const int fd = owned.get();
    const auto local = local_address(fd);
    if (!local) return errno_text();
    std::uint64_t client_id = 0;
    try {
        client_id = draw_client_id();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    // A second descriptor for the same connection, so that the reading and the writing side each
    // own one and can close it on their own.
    platform::files::UniqueFd reader = platform::net::duplicate_socket(fd);
    if (!reader.valid()) return errno_text();
    auto connection = std::make_unique<RtspConnection>(owned.release(), reader.release(), dotted(*local), client_id);
    // Up before the first request names its DACP-ID, so that the receiver
    // finds it when it looks.
    {
        // The callbacks hold the shared state by shared_ptr and not the sender, which is not
        // finished yet and has a shorter life. The speaker id comes from the part after the colon:
        // "airplay:Salon" gives "Salon", and an id without a colon is used whole.
        DacpSettings remote{*local, receiver.address, connection->identity.dacp_id,
                            connection->identity.active_remote,
                            [shared = s.shared] { return attached_volume(*shared); },
                            [shared = s.shared](std::uint8_t level) { follow_receiver_volume(*shared, level); },
                            true,
                            receiver.name,
                            airplay_speaker_id(std::string_view(receiver.id).substr(receiver.id.find(':') + 1))};
        auto started = DacpServer::start(std::move(remote));
        // The remote control is a convenience: without it the session still opens, and only volume
        // changes made on the receiver are not followed.
        if (auto* error = std::get_if<std::string>(&started))
            LOG_WARN(kTarget, "📡 AirPlay : {} ; le volume réglé sur le récepteur ne sera pas suivi", *error);
        else
            s.dacp = std::move(std::get<0>(started));
    }
    const auto sdp_local = local_address(fd);
    if (!sdp_local) return std::string("adresse locale inconnue");

    if (receiver.encrypted) {
        auto made = AirPlayCrypto::create();
        if (auto* error = std::get_if<std::string>(&made)) return *error;
        s.crypto = std::move(std::get<AirPlayCrypto>(made));
    }
    const auto request = [&](std::string_view method, std::optional<std::string> url, const RtspHeaders& headers,
                             const std::optional<RtspBody>& body) {
        return write_rtsp_request(*connection, method, url, headers, body);
    };
    // A first exchange that changes nothing, so a receiver that does not answer is found out
    // before the stream is announced.
    if (auto r = request("OPTIONS", "*", {}, std::nullopt); std::holds_alternative<std::string>(r))
        return std::get<std::string>(r);

    std::uint32_t session_number = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&session_number), sizeof session_number) != 1)
        return std::string("aléa indisponible");
    // The fmtp line describes the ALAC stream: frames per packet, 16 bits, two channels and the
    // sample rate. It has to agree with what write_alac_frame builds, as the receiver sets up its
    // decoder from it.
    std::string sdp = fmt::format(
        "v=0\r\no=iTunes {} 0 IN IP4 {}\r\ns=iTunes\r\nc=IN IP4 {}\r\nt=0 0\r\nm=audio 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 AppleLossless\r\na=fmtp:96 {} 0 16 40 10 14 2 255 0 0 {}\r\n",
        session_number, dotted(*sdp_local), dotted(receiver.address), kFramesPerPacket, kSampleRate);
    // Only an encrypted session carries these lines: the wrapped stream key and the initial
    // vector, both in base64 without padding.
    if (s.crypto) {
        auto wrapped = wrap_airplay_key(s.crypto->key());
        if (auto* error = std::get_if<std::string>(&wrapped)) return *error;
        sdp += "a=rsaaeskey:" + base64_unpadded(std::get<std::vector<std::uint8_t>>(wrapped)) + "\r\n";
        sdp += "a=aesiv:" + base64_unpadded(s.crypto->iv()) + "\r\n";
    }
    if (auto r = request("ANNOUNCE", std::nullopt, {}, RtspBody{"application/sdp", {sdp.begin(), sdp.end()}});
        std::holds_alternative<std::string>(r))
        return std::get<std::string>(r);

    // Both sockets are bound before SETUP, because the request names their ports.
    auto control = bind_udp("de contrôle");
    if (auto* error = std::get_if<std::string>(&control)) return *error;
    s.control_socket = std::move(std::get<platform::files::UniqueFd>(control));
    auto timing = bind_udp("d'horloge");
    if (auto* error = std::get_if<std::string>(&timing)) return *error;
    s.timing_socket = std::move(std::get<platform::files::UniqueFd>(timing));
    const std::uint16_t control_port = local_port(s.control_socket.get());
    const std::uint16_t timing_port = local_port(s.timing_socket.get());
    try {
        // Started ahead of SETUP, so that a receiver that asks for the time before it answers the
        // request gets its reply. The responders answer to the address a request came from and so
        // do not need the receiver's ports.
        start_airplay_responders(s);
    } catch (const std::system_error& e) {
        return std::string(e.code().message());
    }

    auto setup = request("SETUP", std::nullopt,
                         {{"Transport", fmt::format("RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port={};"
                                                    "timing_port={}",
                                                    control_port, timing_port)}},
                         std::nullopt);
    if (auto* error = std::get_if<std::string>(&setup)) return *error;
    const auto& setup_reply = std::get<RtspResponse>(setup);
    const std::string* session = rtsp_header(setup_reply.headers, "Session");
    const std::string* transport = rtsp_header(setup_reply.headers, "Transport");
    const auto server_port = transport ? transport_port(*transport, "server_port") : std::nullopt;
    if (!session || !server_port) return std::string("SETUP : réponse incomplète");
    {
        std::string_view value = *session;
        // Keeps the part before the first ';' and trims it: "1A2B;timeout=60" gives "1A2B". The
        // later requests on this connection carry it.
        value = value.substr(0, value.find(';'));
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
        connection->session = std::string(value);
    }
    // Without a control_port in the answer, the port after the server port is taken: 6001 for
    // 6000.
    s.control_port = transport_port(*transport, "control_port").value_or(static_cast<std::uint16_t>(*server_port + 1));

    // Connected to the receiver's server port, so each packet can go out with a plain send.
    s.audio_socket = platform::net::open_ipv4_socket(SOCK_DGRAM);
    const auto any = socket_address({0, 0, 0, 0}, 0);
    const auto audio_to = socket_address(receiver.address, *server_port);
    if (!s.audio_socket.valid() ||
        ::bind(s.audio_socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::connect(s.audio_socket.get(), reinterpret_cast<const sockaddr*>(&audio_to), sizeof audio_to) != 0)
        return errno_text();

    std::uint64_t v = 0;
    try {
        v = random_u64();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    // One random draw feeds all three: 0x1122334455667788 gives the sequence number 0x7788, the
    // RTP time 0x33445566 and the source id 0x11223344. The RTP time starts within 32 bits and
    // then counts on in 64.
    s.seq = static_cast<std::uint16_t>(v);
    s.rtp = (v >> 16) & 0xFFFFFFFFu;
    s.ssrc = static_cast<std::uint32_t>(v >> 32);

    auto record = request("RECORD", std::nullopt,
                          {{"Range", "npt=0-"}, {"RTP-Info", fmt::format("seq={};rtptime={}", s.seq, s.rtp)}},
                          std::nullopt);
    if (auto* error = std::get_if<std::string>(&record)) return *error;
    // The receiver's own figure does not include the sync latency, so it is added. The sum is what
    // audible_frame subtracts to find the frame being heard.
    s.latency = kDefaultLatency;
    if (const auto* value = rtsp_header(std::get<RtspResponse>(record).headers, "Audio-Latency"))
        if (auto parsed = parse_unsigned_decimal(*value)) s.latency = *parsed + kSyncLatency;

    // From here on the connection belongs to the control thread, and requests go through its
    // queue; the direct request helper above must no longer be used.
    auto started = start_rtsp_thread(std::move(connection));
    if (auto* error = std::get_if<std::string>(&started)) return *error;
    s.rtsp = std::move(std::get<RtspControl>(started));

    const auto now = clock::now();
    s.payload.reserve(1500);
    // The clock starts at the first packet's RTP time, the same value that RECORD announced.
    s.base_frames = s.rtp;
    s.anchor = now;
    s.last_sync = now;
    s.last_keepalive = now;
    s.track_start_rtp = s.rtp;
    s.timing_deadline = now + kTimingWait;
    return sender;
}

}  // namespace

// Raises the flag and waits for the session thread to finish, its TEARDOWN included.
// open_airplay_session calls this with the slot's mutex held, so the session thread must never
// lock that mutex, or both would wait forever.
void stop_airplay_session(AirPlaySessionEntry entry) {
    if (entry.shared) entry.shared->close_requested.store(true);
    if (entry.sender.joinable()) entry.sender.join();
}

// Returns the generation number under which the source was attached, or an error text. The slot's
// mutex is held throughout, set-up included, so two openings cannot build sessions side by side.
std::variant<std::uint64_t, std::string> open_airplay_session(const AirPlayReceiver& receiver, AirPlaySource source) {
    auto& slot = airplay_session_slot();
    const std::uint64_t generation = slot.next_generation.fetch_add(1);
    std::lock_guard lock(slot.mutex);
    if (slot.entry) {
        // The same receiver with a live session: only the source changes, and the stream goes on
        // without a new handshake. An ended session stays in the slot until an opening replaces
        // it.
        if (slot.entry->shared && slot.entry->receiver.id == receiver.id && !slot.entry->shared->ended.load()) {
            auto& shared = *slot.entry->shared;
            // Declared outside the inner block, so the old source is destroyed after source_lock
            // is released and the session loop does not wait for it.
            std::optional<AirPlaySource> previous;
            {
                std::lock_guard source_lock(shared.source_lock);
                // Generation and source change under one lock, so the loop cannot see the new
                // source with the old number.
                shared.generation = generation;
                previous = std::exchange(shared.source, std::move(source));
                airplay_source_epoch.fetch_add(1);
            }
            return generation;
        }
        // Taken out of the slot first, so the slot is empty if the new session then fails to open.
        auto old = std::move(*slot.entry);
        slot.entry.reset();
        stop_airplay_session(std::move(old));
    }
    airplay_source_epoch.fetch_add(1);
    auto shared = std::make_shared<AirPlayShared>();
    shared->generation = generation;
    shared->source = std::move(source);
    auto made = set_up_session(receiver, shared);
    if (auto* error = std::get_if<std::string>(&made)) return *error;
    auto sender = std::move(std::get<std::unique_ptr<AirPlaySender>>(made));
    LOG_INFO(kTarget, "📡 AirPlay : session ouverte avec {} ({})", receiver.name, dotted(receiver.address));
    {
        // Set before the thread starts, so that the loop's idle check has a real starting point
        // from its first pass.
        std::lock_guard idle(shared->idle_lock);
        shared->idle_since = clock::now();
    }
    std::thread thread;
    // If the thread cannot be created, the lambda is destroyed together with the sender it owns,
    // which closes the session's sockets and threads.
    try {
        thread = std::thread([sender = std::move(sender)]() mutable {
            platform::name_this_thread("tavrelo-airplay");
            airplay_session_loop(std::move(sender));
        });
    } catch (const std::system_error& e) {
        return std::string(e.code().message());
    }
    // Stored only once the thread exists, so an entry in the slot has a thread to join.
    slot.entry = AirPlaySessionEntry{receiver, std::move(shared), std::move(thread)};
    return generation;
}

}  // namespace tavrelo::core::network_player::airplay
