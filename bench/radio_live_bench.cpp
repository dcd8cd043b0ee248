// The live radio session under a long fast stream, and the status read:
//   1. 40 minutes of a 320 kbit/s stream (96,000,000 bytes in 4 KiB chunks,
//      a title every 16,000 bytes) pushed as fast as possible: the growth of
//      the resident memory against the 80 MiB retention (target: at most
//      the retention + 10 %);
//   2. the status answer (title under the read position, delay, bitrate)
//      with 300 title marks, against the 50 µs target.
//
//   radio_live_bench [MINUTES]     (default 40)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "core/radio/live_radio.hpp"

namespace {

std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrelo::core::radio;
    const double minutes = argc > 1 ? std::atof(argv[1]) : 40.0;
    const std::uint64_t total = std::uint64_t(minutes * 60 * 320 * 125);

    const std::uint64_t before = resident_bytes();
    LiveRadioSession session("http://bench/", 320);
    std::vector<std::uint8_t> chunk(4096);
    std::uint64_t pushed = 0, next_title = 0;
    int title = 0;
    const auto start = std::chrono::steady_clock::now();
    while (pushed < total) {
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(pushed + i);
        std::vector<std::pair<std::uint64_t, std::string>> marks;
        if (pushed >= next_title) {
            marks.emplace_back(0, "Artist - Title " + std::to_string(title++));
            next_title += 16'000;
        }
        session.push_audio(chunk, marks);
        pushed += chunk.size();
    }
    const double push_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double growth = double(resident_bytes() - before);
    const double retention = double(retention_limit(320));
    std::printf("stream pushed: %.0f MB in %.2f s (%.0f× real time)\n", double(total) / 1e6, push_s,
                minutes * 60 / push_s);
    std::printf("memory growth: %.1f MiB, reference (retention) %.1f MiB, ratio %.3f (target ≤ 1.10)\n",
                growth / 1048576.0, retention / 1048576.0, growth / retention);

    // 300 marks in the window, the reader in the middle of them.
    LiveRadioSession small("http://bench/", 128);
    std::vector<std::uint8_t> piece(1000);
    for (int i = 0; i < 300; ++i) small.push_audio(piece, {{0, "Title " + std::to_string(i)}});
    small.set_read_position(150'500);
    small.note_paused(true, std::chrono::steady_clock::now());
    const int calls = 100'000;
    volatile std::size_t sink = 0;
    const double ms = tavrelo::bench::best_of(5, [&] {
        for (int i = 0; i < calls; ++i) sink = sink + small.status(std::chrono::steady_clock::now()).title->size();
    });
    const double us = ms * 1000.0 / calls;
    std::printf("status with 300 marks: %.3f µs, reference (target) 50 µs, ratio %.4f\n", us, us / 50.0);
    return 0;
}
