// The memory of one amplifier session (a Denon socket session over
// loopback), as heap in use (malloc's own count, every arena and mapped
// block) above what the process held before the session started:
//   1. connected, its queries sent, nothing pending;
//   2. `pending` at its cap: 1 MiB of reply without a CR;
//   3. once the cap is passed and `pending` emptied.
// The reference is what the session is meant to hold at its cap: the cap
// itself and the receive buffer; the bound is 2 MiB.
//
//   amp_session_bench

#include <malloc.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/amp_remote/session.hpp"
#include "helper/task/runtime.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace tavrelo::core::amp_remote;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::size_t kPendingCap = 1 << 20;  // the session's cap on bytes without a CR
constexpr std::size_t kReceiveBuffer = 16384;

double heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// A silent amplifier on 127.0.0.1 that reads what it is sent and writes
// what it is told to, on a thread of its own.
class SilentAmplifier {
public:
    SilentAmplifier() : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            client_ = std::make_unique<tcp::socket>(std::move(s));
            connected_ = true;
            drain();
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~SilentAmplifier() {
        asio::post(io_, [this] {
            boost::system::error_code ec;
            acceptor_.close(ec);
            if (client_) client_->close(ec);
        });
        guard_.reset();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    bool connected() const { return connected_.load(); }
    void send(std::string bytes) {
        asio::post(io_, [this, bytes = std::move(bytes)] {
            boost::system::error_code ec;
            if (client_) asio::write(*client_, asio::buffer(bytes), ec);
        });
    }

private:
    void drain() {
        client_->async_read_some(asio::buffer(sink_), [this](boost::system::error_code ec, std::size_t) {
            if (!ec) drain();
        });
    }
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{asio::make_work_guard(io_)};
    tcp::acceptor acceptor_;
    std::unique_ptr<tcp::socket> client_;
    std::array<char, 4096> sink_{};
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

// The highest heap figure seen while it still moves: sampled every 5 ms
// until it has been still for 200 ms (at most 5 s).
double settled_peak(double base) {
    double peak = heap_in_use() - base, last = peak;
    auto still_since = std::chrono::steady_clock::now();
    const auto until = still_since + 5s;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        const double now = heap_in_use() - base;
        peak = std::max(peak, now);
        if (now != last) still_since = std::chrono::steady_clock::now();
        last = now;
        if (std::chrono::steady_clock::now() - still_since >= 200ms) break;
    }
    return peak;
}

double settled(double base) {
    settled_peak(base);
    return heap_in_use() - base;
}

}  // namespace

int main() {
    tavrelo::helper::task::Runtime runtime{2, 1};
    tavrelo::helper::task::set_current_runtime(&runtime);
    SilentAmplifier amp;
    // Queries go out with their usual gap; the keep-alive stays away.
    set_amp_session_timings({.keepalive_period = 600'000ms});
    const double base = settled(0);

    start_amp_session(tavrelo::entity::Amp{"denon:bench", "Bench", tavrelo::entity::AmpBrand::Denon, "AVR",
                                           "127.0.0.1", amp.port()});
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!amp.connected() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    if (!amp.connected()) {
        std::fprintf(stderr, "the session never connected\n");
        return 1;
    }
    const double idle = settled(base);
    amp.send(std::string(kPendingCap, 'x'));
    const double at_cap = settled_peak(base);
    amp.send(std::string(64 * 1024, 'x'));
    const double passed_peak = settled_peak(base);
    const double passed = heap_in_use() - base;
    start_amp_session(std::nullopt);

    const double reference = static_cast<double>(kPendingCap + kReceiveBuffer);
    auto line = [&](const char* what, double figure) {
        std::printf("%-52s %7.3f MiB  reference %6.3f MiB  ratio %5.2f  bound 2 MiB  %s\n", what, figure / kMiB,
                    reference / kMiB, figure / reference, figure < 2 * kMiB ? "ok" : "MISSED");
        return figure < 2 * kMiB;
    };
    std::printf("%-52s %7.3f MiB\n", "session connected, nothing pending", idle / kMiB);
    bool ok = line("pending at its cap (1 MiB without a CR), peak", at_cap);
    ok &= line("cap passed (64 KiB more), peak", passed_peak);
    ok &= line("cap passed, pending emptied, held", passed);
    return ok ? 0 : 1;
}
