/*
 * Finds services by multicast DNS: a query is sent again every second from each usable local IPv4
 * address, and the answers are collected until the time is up. Every packet is parsed into one
 * shared state, keyed by lower-cased names, because the records describing one instance may arrive
 * in different packets and in any order. They are joined only at the end, by following an instance
 * from its pointer to its service record, then to its host address and TXT pairs.
 */
#include "core/network_player/airplay/mdns.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/network_player/discovery.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::network_player::airplay {

namespace {

constexpr std::size_t kMaxNameSteps = 64;
constexpr std::size_t kReceiveBuffer = 9000;

// The caller must have checked that `at + 1` lies inside the message; nothing is checked here.
std::uint16_t be16(std::span<const std::uint8_t> m, std::size_t at) {
    return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

std::string strip_trailing_dots(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return std::string(name);
}

}  // namespace

std::vector<std::uint8_t> build_mdns_query(std::string_view name) {
    // The 12-byte header: all zero but the question count, which is 1.
    std::vector<std::uint8_t> out = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const std::string trimmed = strip_trailing_dots(name);
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t dot = trimmed.find('.', start);
        if (dot == std::string::npos) dot = trimmed.size();
        // A label's length must fit in 6 bits, since the two top bits mark a compression pointer;
        // hence the limit of 63.
        const std::size_t length = std::min<std::size_t>(dot - start, 63);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), trimmed.begin() + static_cast<std::ptrdiff_t>(start),
                   trimmed.begin() + static_cast<std::ptrdiff_t>(start + length));
        start = dot + 1;
    }
    // The zero that ends the name, then type 12 (PTR) and class 1 (IN).
    out.insert(out.end(), {0, 0, 12, 0, 1});
    return out;
}

// Returns the labels and the offset just after the name as it stands at `offset`. Once a pointer
// is followed, reading goes on elsewhere, so that offset is fixed at the first pointer and later
// jumps leave it alone.
std::optional<std::pair<std::vector<std::string>, std::size_t>> read_dns_name(std::span<const std::uint8_t> message,
                                                                             std::size_t offset) {
    std::vector<std::string> labels;
    std::optional<std::size_t> after;
    std::size_t at = offset;
    for (std::size_t steps = 0;; ++steps) {
        // 63 steps may come before the ending zero; after a 64th the name
        // is refused, which also ends a pointer that points at itself.
        if (steps >= kMaxNameSteps) return std::nullopt;
        if (at >= message.size()) return std::nullopt;
        const std::uint8_t byte = message[at];
        if (byte == 0) {
            if (!after) after = at + 1;
            return std::pair{std::move(labels), *after};
        }
        if (byte >= 0xC0) {
            if (at + 1 >= message.size()) return std::nullopt;
            if (!after) after = at + 2;
            // The low 14 bits are an offset from the start of the message: C0 0C leads to byte 12,
            // the first byte after the header.
            at = (static_cast<std::size_t>(byte & 0x3F) << 8) | message[at + 1];
            continue;
        }
        if (at + 1 + byte > message.size()) return std::nullopt;
        labels.push_back(helper::string::utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(message.data() + at + 1), byte)));
        at += 1 + byte;
    }
}

// Lower-casing makes the result usable as a map key, as DNS names match without regard to case.
std::string join_dns_labels(const std::vector<std::string>& labels) {
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out.push_back('.');
        out += helper::string::to_lower_full(labels[i]);
    }
    return out;
}

// Packets without the response bit, such as queries from other hosts, are ignored. A malformed
// name or length ends the parsing, but what earlier records stored stays in `state`.
void parse_mdns_response(MdnsBrowseState& state, std::span<const std::uint8_t> m, const Ipv4& source) {
    const std::size_t length = m.size();
    if (length < 12 || (m[2] & 0x80) == 0) return;
    const std::size_t questions = be16(m, 4);
    // Answer, authority and additional records share one layout and are read alike, since
    // responders often put the service, TXT and address records in the additional section.
    const std::size_t records = std::size_t{be16(m, 6)} + be16(m, 8) + be16(m, 10);
    std::size_t at = 12;
    for (std::size_t i = 0; i < questions; ++i) {
        auto name = read_dns_name(m, at);
        if (!name) return;
        // Skips the question's type and class. An offset past the end is caught by the next name
        // read.
        at = name->second + 4;
    }
    for (std::size_t i = 0; i < records; ++i) {
        auto owner_name = read_dns_name(m, at);
        if (!owner_name) return;
        const std::size_t o = owner_name->second;
        if (o + 10 > length) return;
        const std::size_t rdlength = be16(m, o + 8);
        if (o + 10 + rdlength > length) return;
        const std::uint16_t type = be16(m, o);
        const std::size_t rdata = o + 10;
        // Advanced by the declared length before the data is looked at, so a record that is
        // skipped or of an unknown type does not disturb the next one.
        at = rdata + rdlength;
        const std::string owner = join_dns_labels(owner_name->first);
        switch (type) {
            case 1:
                if (rdlength == 4) state.hosts[owner] = Ipv4{m[rdata], m[rdata + 1], m[rdata + 2], m[rdata + 3]};
                break;
            case 12: {
                auto target_name = read_dns_name(m, rdata);
                if (!target_name) return;
                const std::string target = join_dns_labels(target_name->first);
                auto& listed = state.pointers[owner];
                const bool known = std::find(listed.begin(), listed.end(), target) != listed.end();
                // Past the cap, new instances are ignored, known ones still update.
                if (!known && state.labels.size() >= kMaxBrowseInstances && !state.labels.contains(target)) break;
                // The label keeps its original case for display, while the key is lower-cased. It
                // is taken from the label list because an instance name may itself contain dots.
                if (!target_name->first.empty()) state.labels[target] = target_name->first.front();
                state.sources[target] = source;
                if (!known) listed.push_back(target);
                break;
            }
            case 16: {
                TxtPairs pairs;
                std::size_t p = rdata;
                const std::size_t end = rdata + rdlength;
                while (p < end) {
                    const std::size_t n = m[p];
                    // A string running past the record ends the list; the pairs read so far are
                    // kept. Only the first '=' splits, so "a=b=c" gives "a" and "b=c".
                    if (p + 1 + n > end) break;
                    if (n > 0) {
                        const std::string text = helper::string::utf8_lossy(
                            std::string_view(reinterpret_cast<const char*>(m.data() + p + 1), n));
                        const auto eq = text.find('=');
                        if (eq == std::string::npos) pairs.emplace_back(text, std::string());
                        else pairs.emplace_back(text.substr(0, eq), text.substr(eq + 1));
                    }
                    p += 1 + n;
                }
                if (state.texts.size() >= kMaxBrowseInstances && !state.texts.contains(owner)) break;
                state.texts[owner] = std::move(pairs);
                break;
            }
            case 33: {
                // Priority, weight and port take 6 bytes, and the target name at least one more.
                if (rdlength < 7) break;
                const std::uint16_t port = be16(m, rdata + 4);
                auto target_name = read_dns_name(m, rdata + 6);
                if (!target_name) return;
                if (state.services.size() >= kMaxBrowseInstances && !state.services.contains(owner)) break;
                state.sources[owner] = source;
                state.services[owner] = {join_dns_labels(target_name->first), port};
                break;
            }
            default: break;
        }
    }
}

std::vector<ResolvedService> services_of_type(const MdnsBrowseState& state, std::string_view type) {
    std::vector<ResolvedService> out;
    const auto listed = state.pointers.find(helper::string::ascii_lower(strip_trailing_dots(type)));
    if (listed == state.pointers.end()) return out;
    for (const std::string& instance : listed->second) {
        const auto service = state.services.find(instance);
        // Without a service record there is no port to connect to, so the instance is left out.
        if (service == state.services.end()) continue;
        ResolvedService resolved;
        if (auto label = state.labels.find(instance); label != state.labels.end()) resolved.name = label->second;
        resolved.port = service->second.second;
        // The address announced for the target host comes first; the sender of the instance's
        // latest pointer or service record stands in when none was received.
        if (auto host = state.hosts.find(service->second.first); host != state.hosts.end())
            resolved.address = host->second;
        else if (auto source = state.sources.find(instance); source != state.sources.end())
            resolved.address = source->second;
        if (auto txt = state.texts.find(instance); txt != state.texts.end()) resolved.txt = txt->second;
        out.push_back(std::move(resolved));
    }
    return out;
}

std::vector<ResolvedService> browse_mdns(std::string_view type, std::chrono::milliseconds duration,
                                         const MdnsDestination& destination) {
    using clock = std::chrono::steady_clock;
    std::vector<SsdpSocket> sockets;
    for (const Ipv4& local : platform::net::local_ipv4_addresses()) {
        auto opened = bind_ssdp_socket(local);
        if (auto* socket = std::get_if<SsdpSocket>(&opened)) sockets.push_back(std::move(*socket));
    }
    const auto query = build_mdns_query(type);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(destination.port);
    // The address bytes are already in network order, so they are copied without swapping.
    std::copy(destination.address.begin(), destination.address.end(), reinterpret_cast<std::uint8_t*>(&to.sin_addr));

    const auto deadline = clock::now() + duration;
    auto next_send = clock::now();
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    MdnsBrowseState state;
    for (;;) {
        const auto now = clock::now();
        if (now >= deadline) break;
        if (now >= next_send) {
            for (const auto& socket : sockets) {
                for (;;) {
                    const auto sent = ::sendto(socket.fd(), query.data(), query.size(), 0,
                                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
                    // A full send buffer or a signal leads to another try, after waiting up to 50
                    // ms for room; any other error gives up this socket until the next round.
                    if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
                    pollfd wait{socket.fd(), POLLOUT, 0};
                    ::poll(&wait, 1, 50);
                }
            }
            next_send = clock::now() + std::chrono::seconds(1);
        }
        for (const auto& socket : sockets) {
            // Drains the socket until a receive fails, which requires non-blocking sockets: a
            // blocking one would hold the loop here beyond the deadline.
            for (;;) {
                sockaddr_storage from{};
                socklen_t from_length = sizeof from;
                const auto got = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&from), &from_length);
                if (got < 0) break;
                if (from.ss_family != AF_INET) continue;
                const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
                Ipv4 source{};
                std::copy_n(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr), 4, source.begin());
                parse_mdns_response(state, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)),
                                    source);
            }
        }
        // Sleeps at most 50 ms between reads, and less when a query or the deadline is due sooner.
        const auto wake = std::min({now + std::chrono::milliseconds(50), next_send, deadline});
        std::this_thread::sleep_until(wake);
    }
    return services_of_type(state, type);
}

}  // namespace tavrelo::core::network_player::airplay
