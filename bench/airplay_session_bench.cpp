// A whole AirPlay session streamed to a receiver simulator on 127.0.0.1
// (RTSP answers, audio and control datagrams read and dropped) for 60 s
// of real time: the sender's CPU time as a share of one core (the
// process's time from getrusage, less the simulator's own threads and the
// waiting main thread; target at most 3 %) and the resident memory the
// session added (target under 2 MiB), after a first short session has
// paid for what the process sets up once.
//
//   airplay_session_bench [seconds]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "../tests/support/airplay_sine_source.hpp"
#include "../tests/support/fake_rtsp_server.hpp"
#include "core/network_player/airplay/sender.hpp"
#include "core/network_player/airplay/session.hpp"
#include "proc_status.hpp"

namespace {

using namespace tavrelo::core::network_player::airplay;
using namespace std::chrono_literals;

double thread_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A UDP socket on 127.0.0.1 whose datagrams a thread reads and drops,
// counting them and its own CPU time.
class DrainedPort {
public:
    DrainedPort() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            std::uint8_t buffer[2048];
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::recv(fd_, buffer, sizeof buffer, 0) > 0) ++datagrams_;
            }
            cpu_ = thread_cpu_seconds();
        });
    }
    ~DrainedPort() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    long datagrams() const { return datagrams_; }
    double cpu() const { return cpu_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<long> datagrams_{0};
    double cpu_ = 0;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    DrainedPort audio, control;
    tavrelo::test::FakeRtspServer rtsp([&](const tavrelo::test::RtspRequestSeen& r) {
        using tavrelo::test::FakeRtspServer;
        if (r.method == "SETUP")
            return tavrelo::test::RtspAnswer{FakeRtspServer::ok(
                "Transport: RTP/AVP/UDP;unicast;mode=record;server_port=" + std::to_string(audio.port()) +
                ";control_port=" + std::to_string(control.port()) + ";timing_port=1\r\nSession: 1\r\n")};
        if (r.method == "RECORD") return tavrelo::test::RtspAnswer{FakeRtspServer::ok("Audio-Latency: 11025\r\n")};
        return tavrelo::test::RtspAnswer{FakeRtspServer::ok()};
    });
    AirPlayReceiver receiver;
    receiver.id = "airplay:bench";
    receiver.name = "Bench";
    receiver.address = {127, 0, 0, 1};
    receiver.port = rtsp.port();
    receiver.encrypted = true;

    // A first short session pays for what the process sets up once (the
    // OpenSSL providers, the RSA key, thread-local pools); the measured
    // session is the second.
    {
        tavrelo::test::SineSource warm_up;
        const auto warmed = open_airplay_session(receiver, warm_up.make());
        if (const auto* error = std::get_if<std::string>(&warmed)) {
            std::printf("session not opened: %s\n", error->c_str());
            return 1;
        }
        std::this_thread::sleep_for(1s);
        std::optional<AirPlaySessionEntry> first;
        {
            auto& slot = airplay_session_slot();
            std::lock_guard lock(slot.mutex);
            first = std::move(slot.entry);
            slot.entry.reset();
        }
        if (first) stop_airplay_session(std::move(*first));
    }
    tavrelo::test::SineSource sine;
    const long warm_up_datagrams = audio.datagrams();
    const long rss_before = tavrelo::bench::status_kib("VmRSS:");
    const double process_before = process_cpu_seconds();
    const double main_before = thread_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    auto opened = open_airplay_session(receiver, sine.make());
    if (auto* error = std::get_if<std::string>(&opened)) {
        std::printf("session not opened: %s\n", error->c_str());
        return 1;
    }
    long rss_peak = rss_before;
    for (int i = 0; i < seconds * 10; ++i) {
        std::this_thread::sleep_for(100ms);
        rss_peak = std::max(rss_peak, tavrelo::bench::status_kib("VmRSS:"));
    }
    const double main_cpu = thread_cpu_seconds() - main_before;
    const double process_cpu = process_cpu_seconds() - process_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::optional<AirPlaySessionEntry> entry;
    {
        auto& slot = airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        entry = std::move(slot.entry);
        slot.entry.reset();
    }
    // The simulator's threads are stopped first, so their time is known
    // and taken out; the RTSP peer's thread only answers five requests.
    audio.stop();
    control.stop();
    const double sender_cpu = process_cpu - main_cpu - audio.cpu() - control.cpu();
    if (entry) stop_airplay_session(std::move(*entry));

    const double share = 100.0 * sender_cpu / wall;
    const double grown_mib = static_cast<double>(rss_peak - rss_before) / 1024.0;
    const double expected_packets = wall * 44100.0 / 352.0;
    std::printf("%d s streamed (encrypted): %ld audio datagrams of %.0f expected, %ld control\n", seconds,
                audio.datagrams() - warm_up_datagrams, expected_packets, control.datagrams());
    std::printf("%-44s %9.3f %%    reference %9.3f %%    ratio %.3f  %s\n", "sender CPU, share of one core", share, 3.0,
                share / 3.0, share <= 3.0 ? "ok" : "MISSED");
    std::printf("%-44s %9.3f MiB  reference %9.3f MiB  ratio %.3f  %s\n", "session memory (peak RSS growth)", grown_mib,
                2.0, grown_mib / 2.0, grown_mib < 2.0 ? "ok" : "MISSED");
    return share <= 3.0 && grown_mib < 2.0 ? 0 : 1;
}
