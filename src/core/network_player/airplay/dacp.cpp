/*
 * Lets an AirPlay receiver change the sender's volume through a small HTTP server with a thread of
 * its own. DacpServer::start binds a port chosen by the system and launches serve, which announces
 * that port over DNS-SD and then handles one connection at a time. A request must come from the
 * session's receiver and carry its Active-Remote value before its command is looked at. The
 * command is then answered with a DMAP body or turned into a percentage for on_volume. Both volume
 * callbacks run on the server's thread, and the destructor stops and joins it.
 */
#include "core/network_player/airplay/dacp.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cmath>
#include <charconv>
#include <span>

#include <fmt/format.h>

#include "core/network_player/airplay/dmap.hpp"
#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "platform/thread_name.hpp"
#include "platform/net/dns_sd_publisher.hpp"
#include "platform/net/sockets.hpp"

namespace tavrelo::core::network_player::airplay {

namespace {

constexpr std::string_view kDacpTarget = "tavrelo_lib::core::network_player::airplay::dacp";
constexpr std::string_view kDacpPrefix = "/ctrl-int/1/";

// The whole text must be one finite number: "-15.5" passes, while "", "12abc", "+3" and "nan" give
// none. from_chars ignores the locale, so the decimal sign is always a point.
std::optional<double> dacp_number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The value of `name` among the '&'-separated pairs of `query`.
std::optional<std::string_view> dacp_query_value(std::string_view query, std::string_view name) {
    // Each pass cuts one pair off the front: "a=1&b=2" yields "a=1" and leaves "b=2". The first
    // pair with the name wins, its value is returned without percent-decoding, and "b=" gives an
    // empty value rather than none.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
    return std::nullopt;
}

// Both members are views into the request text, which must outlive them.
struct DacpRequest {
    std::string_view target;
    std::optional<std::string_view> active_remote;
};

// The request line's target and the Active-Remote header of a GET; none
// for anything else.
std::optional<DacpRequest> parse_dacp_request(std::string_view text) {
    const std::size_t line_end = text.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, line_end);
    if (!line.starts_with("GET ")) return std::nullopt;
    // The search starts after "GET ". In "GET /ctrl-int/1/volumeup HTTP/1.1" the next space is at
    // 24, so the target is the 20 characters from position 4.
    const std::size_t space = line.find(' ', 4);
    if (space == std::string_view::npos || !line.substr(space + 1).starts_with("HTTP/1.")) return std::nullopt;
    DacpRequest request{line.substr(4, space - 4), std::nullopt};
    std::string_view rest = text.substr(line_end + 2);
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view header = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        // Lines without a colon, such as the blank one that ends the headers, are skipped. If
        // Active-Remote is repeated, the last one counts.
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        if (helper::string::ascii_iequals(helper::string::trim_white_space(header.substr(0, colon)), "Active-Remote"))
            request.active_remote = helper::string::trim_white_space(header.substr(colon + 1));
    }
    return request;
}

// The request's bytes up to the blank line after its headers; none when the
// peer closes, sends too much or takes too long.
std::optional<std::string> read_dacp_request(int fd, const std::atomic<bool>& stop) {
    std::string text;
    // One deadline covers the whole request, so a peer that sends a byte now and then cannot
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDacpRequestWaitMs);
    char buffer[1024];
    while (text.find("\r\n\r\n") == std::string::npos) {
        // The cap is tested before each read, so the text can exceed kMaxDacpRequest by at most
        // one buffer of 1024 bytes.
        if (stop.load() || text.size() > kMaxDacpRequest) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        // Waits in slices of at most 200 ms so that a stop is noticed soon. A time-out or an
        // interrupted poll goes back to the tests above.
        if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0) continue;
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// An empty body leaves out the Content-Type but still announces a length of 0. MSG_NOSIGNAL keeps
// a receiver that has already hung up from raising SIGPIPE, and a failed send is ignored since the
// connection ends here anyway.
void answer_dacp(int fd, std::string_view status, std::span<const std::uint8_t> body = {}) {
    std::string reply = fmt::format("HTTP/1.1 {}\r\nDAAP-Server: Tavrelo\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n",
                                    status, body.empty() ? "" : "Content-Type: application/x-dmap-tagged\r\n",
                                    body.size());
    reply.append(body.begin(), body.end());
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// Most significant byte first: 200 becomes 00 00 00 C8.
std::array<std::uint8_t, 4> dacp_be32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

// The inner fields are gathered first because the enclosing one is written from its finished
// content.
std::vector<std::uint8_t> dacp_volume_answer(std::uint8_t volume) {
    std::vector<std::uint8_t> fields;
    write_dmap_field(fields, "mstt", dacp_be32(200));
    write_dmap_field(fields, "cmvo", dacp_be32(volume));
    std::vector<std::uint8_t> out;
    write_dmap_field(out, "cmgt", fields);
    return out;
}

std::vector<std::uint8_t> dacp_speakers_answer(std::string_view name, std::uint64_t speaker_id) {
    std::vector<std::uint8_t> speaker;
    const std::uint8_t active = 1;
    write_dmap_field(speaker, "caia", std::span<const std::uint8_t>(&active, 1));
    write_dmap_field(speaker, "minm", name);
    write_dmap_field(speaker, "cmvo", dacp_be32(100));
    // The number is sent most significant byte first, in two halves: 0xAABBCCDDEEFF becomes 00 00
    // AA BB, then CC DD EE FF.
    const auto high = dacp_be32(static_cast<std::uint32_t>(speaker_id >> 32));
    const auto low = dacp_be32(static_cast<std::uint32_t>(speaker_id));
    std::array<std::uint8_t, 8> number{};
    std::copy(high.begin(), high.end(), number.begin());
    std::copy(low.begin(), low.end(), number.begin() + 4);
    write_dmap_field(speaker, "msma", number);
    std::vector<std::uint8_t> list;
    write_dmap_field(list, "mstt", dacp_be32(200));
    write_dmap_field(list, "mdcl", speaker);
    std::vector<std::uint8_t> out;
    write_dmap_field(out, "casp", list);
    return out;
}

// Reads the 12 hexadecimal digits before "@": "AABBCCDDEEFF@Salon" gives 0xAABBCCDDEEFF. A name
// without "@", with it elsewhere or with another character among the digits gives 0.
std::uint64_t airplay_speaker_id(std::string_view service_name) noexcept {
    const std::size_t at = service_name.find('@');
    if (at != 12) return 0;
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(service_name.data(), service_name.data() + at, id, 16);
    return error == std::errc() && end == service_name.data() + at ? id : 0;
}

std::uint8_t airplay_volume_percent(double db) noexcept {
    // Written as a negation so that NaN also ends up at 0. Between the limits the scale is linear
    // in decibels: -15 dB gives 50 and -7.5 dB gives 75.
    if (!(db > -30.0)) return 0;
    if (db >= 0.0) return 100;
    return static_cast<std::uint8_t>(std::lround((db + 30.0) * 100.0 / 30.0));
}

std::optional<std::uint8_t> dacp_volume_request(std::string_view command, std::uint8_t current) {
    // Brings `current` into 0 to 100 first. The steps below are computed as int, so going down
    // from a low volume stops at 0 instead of wrapping around.
    current = std::min<std::uint8_t>(current, 100);
    if (command == "volumeup") return static_cast<std::uint8_t>(std::min(100, current + kDacpVolumeStep));
    if (command == "volumedown") return static_cast<std::uint8_t>(std::max(0, current - kDacpVolumeStep));
    if (!command.starts_with("setproperty?")) return std::nullopt;
    // 12 is the length of "setproperty?".
    const std::string_view query = command.substr(12);
    // The decibel property takes precedence over the percentage. If it is present but not a number
    // the request is refused, even when dmcp.volume is there as well.
    if (auto db = dacp_query_value(query, "dmcp.device-volume")) {
        if (auto value = dacp_number(*db)) return airplay_volume_percent(*value);
        return std::nullopt;
    }
    if (auto percent = dacp_query_value(query, "dmcp.volume")) {
        if (auto value = dacp_number(*percent))
            return static_cast<std::uint8_t>(std::lround(std::clamp(*value, 0.0, 100.0)));
    }
    return std::nullopt;
}

std::variant<std::unique_ptr<DacpServer>, std::string> DacpServer::start(DacpSettings settings) {
    // Port 0 lets the system pick a free port, which is read back below because serve has to
    // announce it.
    auto listener = platform::net::listen_ipv4_tcp(settings.local, 0, 4);
    if (!listener.valid()) return fmt::format("serveur DACP : {}", std::system_category().message(errno));
    const auto bound = platform::net::local_ipv4_endpoint(listener.get());
    if (!bound) return std::string("serveur DACP : port inconnu");
    std::unique_ptr<DacpServer> server(new DacpServer(std::move(settings), std::move(listener), bound->second));
    try {
        // The thread keeps a raw pointer, which stays valid when the unique_ptr is moved and until
        // the destructor has joined. It starts only once the object is fully built.
        server->thread_ = std::thread([raw = server.get()] {
            platform::name_this_thread("tavrelo-dacp");
            raw->serve();
        });
    } catch (const std::system_error& e) {
        // The server is destroyed on this return. Its thread was never started, so the destructor
        // skips the join.
        return fmt::format("serveur DACP : {}", e.code().message());
    }
    return server;
}

DacpServer::DacpServer(DacpSettings settings, platform::files::UniqueFd listener, std::uint16_t port)
    : settings_(std::move(settings)), listener_(std::move(listener)), port_(port) {}

DacpServer::~DacpServer() {
    // The flag is set before the shutdown so that the woken loop finds it. The join waits for a
    // callback in progress, so the server must not be destroyed from within on_volume or
    // current_volume, which run on the joined thread.
    stop_.store(true);
    // The listener's shutdown wakes the thread's wait for a caller at once
    // (the poll reports a hang-up) instead of at the end of its 200 ms.
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

void DacpServer::serve() {
    // Declared outside the loop so that the announcement is held for as long as requests are
    // served.
    std::unique_ptr<platform::net::DnsSdPublication> publication;
    if (settings_.publish) {
        platform::net::DnsSdService service{"iTunes_Ctrl_" + settings_.dacp_id, "_dacp._tcp", port_,
                                            {{"txtvers", "1"}, {"Ver", "131073"}, {"DbId", settings_.dacp_id},
                                             {"OSsi", "0x1F5"}}};
        // A failed announcement is only logged, and the loop below runs all the same.
        auto published = platform::net::publish_dns_sd_service(service);
        if (auto* error = std::get_if<std::string>(&published))
            LOG_WARN(kDacpTarget, "📡 AirPlay : télécommande DACP non publiée, le volume réglé sur le récepteur ne "
                                  "sera pas suivi ({})", *error);
        else
            publication = std::move(std::get<0>(published));
    }
    while (!stop_.load()) {
        // The wait ends after 200 ms without a caller, which lets the loop test the stop flag
        // again.
        auto accepted = platform::net::accept_ipv4_within(listener_.get(), 200);
        if (!accepted) continue;
        auto& [connection, peer] = *accepted;
        // Anyone else is closed unread.
        if (peer != settings_.receiver) continue;
        const auto text = read_dacp_request(connection.get(), stop_);
        if (!text) continue;
        // The request's views point into `text`, which lives until the end of this pass.
        const auto request = parse_dacp_request(*text);
        if (!request) {
            answer_dacp(connection.get(), "400 Bad Request");
            continue;
        }
        // A missing header is an empty optional, which differs from any string, so it is refused
        // like a wrong value.
        if (request->active_remote != std::string_view(settings_.active_remote)) {
            answer_dacp(connection.get(), "403 Forbidden");
            continue;
        }
        if (!request->target.starts_with(kDacpPrefix)) {
            answer_dacp(connection.get(), "404 Not Found");
            continue;
        }
        const std::string_view command = request->target.substr(kDacpPrefix.size());
        // Read once per request. Without a callback or a known volume, each command below is
        // answered with 400, even a setproperty that gives an absolute value.
        const auto current = settings_.current_volume ? settings_.current_volume() : std::nullopt;
        if (current && command == "getproperty?properties=dmcp.volume") {
            answer_dacp(connection.get(), "200 OK", dacp_volume_answer(*current));
            continue;
        }
        if (current && command == "getspeakers") {
            answer_dacp(connection.get(), "200 OK", dacp_speakers_answer(settings_.speaker_name, settings_.speaker_id));
            continue;
        }
        const auto wanted = current ? dacp_volume_request(command, *current) : std::nullopt;
        if (!wanted) {
            answer_dacp(connection.get(), "400 Bad Request");
            continue;
        }
        LOG_DEBUG(kDacpTarget, "📡 AirPlay : volume {} demandé par le récepteur", *wanted);
        // The callback runs before the answer is sent, so a slow one delays both the receiver's
        // reply and the next connection.
        if (settings_.on_volume) settings_.on_volume(*wanted);
        answer_dacp(connection.get(), "204 No Content");
    }
}

}  // namespace tavrelo::core::network_player::airplay
