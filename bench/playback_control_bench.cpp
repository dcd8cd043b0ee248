// The playback commands' own costs (no reference tool exists for these; each
// figure is printed with its bound and their ratio):
// - set_next_track on a local path, median (bound 1 ms; it never decodes);
// - get_progress and pause_play on the local player while a renderer call
//   stalls for 10 s (bound 5 ms each: no lock is held across the call);
// - stop_play during playback (bound 50 ms);
// - registration of a prepared track with 100,000 entries, per call (bound
//   10 us; the cost at 1,000 entries is printed beside it).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "commands/audio/audio_command.hpp"
#include "commands/handler.hpp"
#include "commands/playback/player_command.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/network_player/renderer_state.hpp"
#include "core/remote/prepared_remote.hpp"
#include "helper/task/runtime.hpp"
#include "platform/audio/device_layer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cmd = tavrelo::commands;
namespace ap = tavrelo::core::audio_player;
namespace np = tavrelo::core::network_player;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, double figure, double bound, const char* unit) {
    std::cout << fmt::format("{:<58} {:>10.4f} {}   bound {:>8.3f} {}   ratio {:.4f}{}\n", what, figure, unit, bound,
                             unit, figure / bound, figure <= bound ? "" : "   OVER THE BOUND");
}

// The command's own row, as the table runs it: its body reads the
// arguments as the page sends them.
boost::json::value run(tavrelo::helper::task::Runtime& rt, const char* name, const char* args) {
    boost::json::value a = boost::json::parse(args);
    cmd::CommandArgs view(name, a, false);
    cmd::CommandContext ctx{view, nullptr, nullptr};
    const cmd::CommandSpec* row = cmd::find_command(name);
    if (row->body.async() != nullptr) return rt.block_on(row->body.async()(ctx));
    return row->body.sync()(ctx);
}

// A peer that accepts and never answers.
struct StallingPeer {
    int fd = -1;
    int port = 0;
    std::vector<int> held;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    StallingPeer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        acceptor = std::thread([this] {
            while (!stop) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) break;
                held.push_back(c);
            }
        });
    }
    ~StallingPeer() {
        stop = true;
        ::shutdown(fd, SHUT_RDWR);
        acceptor.join();
        for (int c : held) ::close(c);
        ::close(fd);
    }
};

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("playback_control_bench.{}", ::getpid());
    std::filesystem::create_directories(dir / "home");
    std::ofstream(dir / "asoundrc") << "pcm.!default { type null }\n";
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + (dir / "asoundrc").string()).c_str(), 1);
    tavrelo::platform::audio::reload_configuration();
    tavrelo::helper::task::Runtime rt(2, 4);
    tavrelo::helper::task::set_current_runtime(&rt);
    {
        auto& slot = ap::player_slot();
        std::lock_guard lock(slot.mutex);
        slot.player = std::make_shared<ap::PlayerFlags>();
    }

    // set_next_track on local paths, alternating so that each call changes it.
    std::vector<double> next;
    for (int i = 0; i < 2000; ++i) {
        const auto args = fmt::format(R"({{"path": "/music/album/{}.flac"}})", i % 2);
        const auto t = Clock::now();
        run(rt, "set_next_track", args.c_str());
        next.push_back(ms_since(t));
    }
    report("set_next_track, local path (median)", median(next), 1.0, "ms");

    // A renderer seek that stalls: the peer never answers, the client waits 10 s.
    StallingPeer peer;
    {
        np::RendererDevice device;
        device.avtransport_control_url = fmt::format("http://127.0.0.1:{}/avt", peer.port);
        tavrelo::helper::http::ClientOptions options;
        options.request_timeout = 10s;
        device.client = tavrelo::helper::http::HttpClient(options);
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        slot.state.selected = device;
    }
    auto stalled = std::async(std::launch::async, [&] { run(rt, "seek_to", R"({"position": 5})"); });
    while (peer.held.empty()) std::this_thread::sleep_for(1ms);
    {
        // The listener switches back to the local output meanwhile.
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        slot.state.selected.reset();
    }
    std::vector<double> progress, pause;
    for (int i = 0; i < 200; ++i) {
        auto t = Clock::now();
        run(rt, "get_progress", "{}");
        progress.push_back(ms_since(t));
        t = Clock::now();
        run(rt, "pause_play", "{}");
        pause.push_back(ms_since(t));
    }
    report("get_progress while a renderer call stalls (median)", median(progress), 5.0, "ms");
    report("pause_play while a renderer call stalls (median)", median(pause), 5.0, "ms");
    report("get_progress while a renderer call stalls (worst)", *std::max_element(progress.begin(), progress.end()),
           5.0, "ms");

    // stop_play while a track plays on the default (null) device.
    const auto track = (dir / "tone.wav").string();
    std::system(fmt::format("sox -n -r 44100 -c 2 -b 16 '{}' synth 30 sine 440 2>/dev/null", track).c_str());
    std::vector<double> stops;
    for (int i = 0; i < 5; ++i) {
        {
            auto& slot = ap::player_slot();
            std::lock_guard lock(slot.mutex);
            slot.player->paused.store(false);
        }
        ap::play(nullptr, track);
        const auto until = Clock::now() + 10s;
        while (ap::load_seconds(ap::player_slot().player->position) < 0.5 && Clock::now() < until)
            std::this_thread::sleep_for(2ms);
        const auto t = Clock::now();
        run(rt, "stop_play", "{}");
        stops.push_back(ms_since(t));
    }
    report("stop_play during playback (median of 5)", median(stops), 50.0, "ms");

    // Registration cost at 1,000 and at 100,000 entries.
    // Per call, median: a rehash of the map now and then is amortised O(1).
    auto per_registration = [](int base, int count) {
        std::vector<double> each;
        for (int i = 0; i < count; ++i) {
            const auto id = std::to_string(base + i);
            const std::string remote = "remote://1/" + id, file = "/cache/1/" + id + ".flac";
            const auto t = Clock::now();
            tavrelo::core::remote::register_prepared_track(remote, file);
            each.push_back(ms_since(t) * 1000.0);
        }
        return median(each);
    };
    per_registration(0, 1000);
    const double small = per_registration(1000, 1000);
    per_registration(2000, 97000);
    const double large = per_registration(100000, 1000);
    std::cout << fmt::format("registration at 1,000 entries: {:.3f} us; at 100,000: {:.3f} us\n", small, large);
    // The map's growth costs cache misses, not steps: the figure is the
    // per-call median at 100,000 entries, with 1,000 entries printed above.
    report("registration with 100,000 entries (median per call)", large, 10.0, "us");

    stalled.wait();
    rt.shutdown();
    tavrelo::helper::task::set_current_runtime(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
