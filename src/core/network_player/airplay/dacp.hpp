#pragma once
// The remote-control server that an AirPlay receiver calls back (DACP):
// a volume changed on the receiver's side (its remote, its buttons, its
// own D-Bus interface) reaches the sender only as an HTTP request to this
// server, which the receiver finds through the DNS-SD service
// "iTunes_Ctrl_<DACP-ID>._dacp._tcp" and calls with the Active-Remote value
// our RTSP requests carry.
//
// One server per session, on the local address of the session's RTSP
// connection. Only the session's receiver is answered, and only with the
// session's Active-Remote: any other peer is closed unread, a wrong or
// missing Active-Remote gets 403. Requests are read within a bound of time
// and size, one at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/files/unique_fd.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::network_player::airplay {

// The largest request read, headers included.
inline constexpr std::size_t kMaxDacpRequest = 8'192;
// How long one request may take to arrive whole.
inline constexpr int kDacpRequestWaitMs = 2'000;
// The step of a receiver's volume-up or volume-down button.
inline constexpr std::uint8_t kDacpVolumeStep = 5;

// The slider value (0 to 100) a receiver asks for with `command` (the part
// of the path after "/ctrl-int/1/"), from the slider's `current` value:
// "setproperty?dmcp.device-volume=<dB>" (AirPlay's scale, −30 to 0, −144 or
// below −30 mutes), "setproperty?…dmcp.volume=<0–100>" (with or without a
// speaker named: the session has one), "volumeup", "volumedown". None for
// any other command or a value that is no number.
std::optional<std::uint8_t> dacp_volume_request(std::string_view command, std::uint8_t current);

// The slider value nearest to an AirPlay volume in dB.
std::uint8_t airplay_volume_percent(double db) noexcept;

// The DMAP answers of the two reads a receiver makes before it sets its
// own speaker's volume (shairport-sync's advanced remote control):
// "getproperty?properties=dmcp.volume" gets `cmgt` with the status and the
// session's volume; "getspeakers" gets `casp` with one active speaker, the
// receiver, named `name`, numbered `speaker_id`, at 100 % of the session's
// volume.
std::vector<std::uint8_t> dacp_volume_answer(std::uint8_t volume);
std::vector<std::uint8_t> dacp_speakers_answer(std::string_view name, std::uint64_t speaker_id);

// The number a receiver knows its speaker by: the 12 hexadecimal digits
// before the '@' of its announced name ("244F660A7DB6@Salon"); 0 without.
std::uint64_t airplay_speaker_id(std::string_view service_name) noexcept;

struct DacpSettings {
    platform::net::Ipv4 local{};     // the address to listen on
    platform::net::Ipv4 receiver{};  // the only peer answered
    std::string dacp_id;             // 16 hexadecimal digits
    std::string active_remote;
    // The slider now; none while no source is attached (a volume request
    // is then refused).
    std::function<std::optional<std::uint8_t>()> current_volume;
    // A new slider value the receiver asked for.
    std::function<void(std::uint8_t)> on_volume;
    // Whether the service is published (a test that calls the port
    // directly leaves it out).
    bool publish = true;    // The receiver as its speaker list names it.
    std::string speaker_name;
    std::uint64_t speaker_id = 0;
};

class DacpServer {
public:
    // Listens on a free port of `settings.local` and publishes the service
    // from its own thread ("tavrelo-dacp"); the error text when no socket
    // can be had. A failed publication is logged and the server stays: a
    // receiver told the port another way may still call.
    static std::variant<std::unique_ptr<DacpServer>, std::string> start(DacpSettings settings);
    DacpServer(const DacpServer&) = delete;
    DacpServer& operator=(const DacpServer&) = delete;
    // Stops the thread (at once while it waits for a caller, within a fifth
    // of a second while it reads a request) and withdraws the service.
    ~DacpServer();

    std::uint16_t port() const noexcept { return port_; }

private:
    DacpServer(DacpSettings settings, platform::files::UniqueFd listener, std::uint16_t port);
    void serve();

    DacpSettings settings_;
    platform::files::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tavrelo::core::network_player::airplay
