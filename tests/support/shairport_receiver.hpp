#pragma once
// A real AirPlay receiver for tests inside the network namespace
// (support/net_namespace.hpp): shairport-sync with a configuration of the
// test's own, writing what it plays into a FIFO that this object drains,
// advertised over mDNS by an avahi-daemon on a private system bus of its
// own (a dbus-daemon with a permissive policy on a socket in the test's
// folder). Every program is a `PeerProcess`, ended by its pid.
//
// avahi-daemon insists on a runtime folder owned by its own user, which a
// namespace mapping only root cannot give; it runs in a mount namespace of
// its own where /run is a fresh tmpfs and its user is root.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/net_namespace.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class ShairportReceiver {
public:
    // Why no receiver can run here, or empty.
    static std::string unavailable() {
        if (run_process({"sh", "-c", "command -v shairport-sync && command -v avahi-daemon && command -v dbus-daemon"})
                .exit_code != 0)
            return "shairport-sync, avahi-daemon or dbus-daemon is not installed";
        if (!inside_net_namespace()) return "not inside the test's network namespace";
        return {};
    }

    // `follows_volume`: the receiver applies the volume the sender sets
    // (software attenuation, with its dither) instead of ignoring it.
    // `pipe_ahead_seconds`: how far ahead of its playing time the receiver
    // writes into the pipe (its own default, a second, when not given); a
    // small value makes the pipe show what a sound card would be playing.
    // `remote_control`: its own D-Bus interface (org.gnome.ShairportSync)
    // on the private bus, through which a test works it as a listener's
    // remote would.
    ShairportReceiver(const std::filesystem::path& dir, std::string name, bool follows_volume = false,
                      std::optional<double> pipe_ahead_seconds = std::nullopt, bool remote_control = false)
        : dir_(dir), name_(std::move(name)), rtsp_port_(static_cast<std::uint16_t>(free_loopback_port())) {
        const std::string d = dir_.string();
        write_file("bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>system</type><listen>unix:path=" +
                       d + "/bus</listen><auth>EXTERNAL</auth>\n"
                           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
        write_file("avahi.conf",
                   "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
                   "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n[wide-area]\nenable-wide-area=no\n"
                   "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        write_file("avahi.sh",
                   "set -e\n"
                   "sed 's/^avahi:[^:]*:[0-9]*:[0-9]*:/avahi:x:0:0:/' /etc/passwd > \"$1/passwd\"\n"
                   "sed 's/^avahi:[^:]*:[0-9]*:/avahi:x:0:/' /etc/group > \"$1/group\"\n"
                   "mount -t tmpfs tmpfs /run\n"
                   "mount --bind \"$1/passwd\" /etc/passwd\n"
                   "mount --bind \"$1/group\" /etc/group\n"
                   "exec avahi-daemon -f \"$1/avahi.conf\" --no-drop-root --no-chroot --no-rlimits\n");
        // Resync off and a wide drift tolerance: the receiver neither skips
        // nor stuffs frames, so what it plays can be compared sample by
        // sample; volume ignored unless asked for, so no attenuation or
        // dither either.
        const auto udp_base = free_loopback_port();
        write_file("shairport.conf", "general = {\n  name = \"" + name_ + "\";\n  port = " +
                                         std::to_string(rtsp_port_) + ";\n  udp_port_base = " +
                                         std::to_string(udp_base) +
                                         ";\n  udp_port_range = 10;\n  output_backend = \"pipe\";\n"
                                         "  mdns_backend = \"avahi\";\n  interpolation = \"basic\";\n" +
                                         std::string(remote_control ? "  dbus_service_bus = \"system\";\n" : "") +
                                         "  resync_threshold_in_seconds = 0.0;\n  drift_tolerance_in_seconds = 1.0;\n"
                                         "  ignore_volume_control = \"" +
                                         std::string(follows_volume ? "no" : "yes") + "\";\n" +
                                         (pipe_ahead_seconds ? "  audio_backend_buffer_desired_length_in_seconds = " +
                                                                   std::to_string(*pipe_ahead_seconds) + ";\n"
                                                             : std::string()) +
                                         "};\n"
                                         "pipe = {\n  name = \"" +
                                         d + "/audio\";\n};\nmetadata = {\n  enabled = \"no\";\n};\n");
        fifo_ = dir_ / "audio";
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Read end first, then a write end of our own, so reads never see
        // an end of file between the receiver's sessions.
        read_fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        hold_fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (!bus_.start({"dbus-daemon", "--config-file=" + d + "/bus.conf", "--nofork", "--nopidfile"}, dir_ / "bus.log") ||
            !bus_.wait_ready([&] { return std::filesystem::exists(dir_ / "bus"); }))
            throw std::runtime_error("dbus-daemon did not start: " + bus_.log());
        const std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + d + "/bus"}};
        if (!avahi_.start({"unshare", "-m", "sh", d + "/avahi.sh", d}, dir_ / "avahi.log", env) ||
            !avahi_.wait_ready([&] { return avahi_.log().find("Server startup complete") != std::string::npos; }))
            throw std::runtime_error("avahi-daemon did not start: " + avahi_.log());
        if (!start_receiver()) throw std::runtime_error("shairport-sync did not start: " + receiver_.log());
        reader_ = std::thread([this] { drain(); });
    }

    ~ShairportReceiver() {
        receiver_.stop();
        avahi_.stop();
        bus_.stop();
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
        ::close(read_fd_);
        ::close(hold_fd_);
    }

    std::uint16_t rtsp_port() const { return rtsp_port_; }
    // The private bus its avahi-daemon (and its D-Bus interface) is on.
    std::string bus_address() const { return "unix:path=" + (dir_ / "bus").string(); }
    // Calls `method` of its remote-control interface ("SetAirplayVolume"),
    // or of another of its interfaces ("AdvancedRemoteControl.SetVolume"),
    // with one argument of D-Bus type `signature` unless that is empty;
    // busctl's exit code.
    int remote_call(const std::string& method, const std::string& signature = {}, const std::string& value = {}) const {
        const auto dot = method.rfind('.');
        const std::string interface =
            "org.gnome.ShairportSync." + (dot == std::string::npos ? std::string("RemoteControl") : method.substr(0, dot));
        // "--": a negative value is no option.
        std::vector<std::string> argv = {"busctl", "--system", "call", "--", "org.gnome.ShairportSync",
                                         "/org/gnome/ShairportSync", interface, method.substr(dot + 1)};
        if (!signature.empty()) argv.insert(argv.end(), {signature, value});
        return run_process(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", bus_address()}}).exit_code;
    }
    // Whether it has set its volume to `db` (AirPlay's scale) since it
    // started, as its log says.
    bool applied_volume(double db) const {
        return receiver_.log().find(fmt::format("airplay volume is {:.6f},", db)) != std::string::npos;
    }
    // Everything played so far: interleaved 16-bit little-endian stereo.
    std::vector<std::int16_t> pcm() const {
        std::lock_guard lock(mutex_);
        return pcm_;
    }
    // How many frames had come out of the pipe by `at`.
    std::size_t frames_out_by(std::chrono::steady_clock::time_point at) const {
        std::lock_guard lock(mutex_);
        const auto after = std::upper_bound(arrivals_.begin(), arrivals_.end(), at,
                                            [](auto t, const Arrival& a) { return t < a.at; });
        return after == arrivals_.begin() ? 0 : std::prev(after)->frames;
    }
    // When frame `frame` came out of the pipe; none before it has.
    std::optional<std::chrono::steady_clock::time_point> out_at(std::size_t frame) const {
        std::lock_guard lock(mutex_);
        const auto reached = std::find_if(arrivals_.begin(), arrivals_.end(), [&](const Arrival& a) { return a.frames > frame; });
        if (reached == arrivals_.end()) return std::nullopt;
        return reached->at;
    }
    std::string log() const { return receiver_.log(); }
    // Ends the receiver at once, as a crash or a power cut would.
    void kill() { receiver_.kill_now(); }

private:
    bool start_receiver() {
        const std::string d = dir_.string();
        return receiver_.start({"shairport-sync", "-c", d + "/shairport.conf", "-u", "-vv"}, dir_ / "shairport.log",
                               {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + d + "/bus"}}) &&
               receiver_.wait_ready([&] {
                   return accepts() && receiver_.log().find("mdns_avahi.c") != std::string::npos;
               });
    }
    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(rtsp_port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        ::close(fd);
        return ok;
    }
    void write_file(const std::string& name, const std::string& text) {
        std::ofstream out(dir_ / name);
        out << text;
    }
    void drain() {
        std::uint8_t buffer[65536];
        std::size_t odd = 0;
        std::uint8_t carry = 0;
        while (!stopping_) {
            pollfd p{read_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const auto got = ::read(read_fd_, buffer, sizeof buffer);
            if (got <= 0) continue;
            const auto at = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < got; ++i) {
                if (odd == 0) {
                    carry = buffer[i];
                    odd = 1;
                } else {
                    pcm_.push_back(static_cast<std::int16_t>(carry | (buffer[i] << 8)));
                    odd = 0;
                }
            }
            arrivals_.push_back({pcm_.size() / 2, at});
        }
    }
    struct Arrival {
        std::size_t frames;  // out of the pipe so far
        std::chrono::steady_clock::time_point at;
    };

    std::filesystem::path dir_;
    std::string name_;
    std::uint16_t rtsp_port_;
    std::filesystem::path fifo_;
    int read_fd_ = -1, hold_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::int16_t> pcm_;
    std::vector<Arrival> arrivals_;
    PeerProcess bus_, avahi_, receiver_;
};

}  // namespace tavrelo::test
