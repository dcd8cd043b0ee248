// The transport-stream demultiplexer against ffmpeg's own stream copy of
// the same segments, in the same run:
//   demux_mpeg_ts over MINUTES of AAC in TS (ffmpeg cuts it in 2 s segments
//   and the segments are read back one by one) against
//   `ffmpeg -i all.ts -c copy -f adts -` (target: at least 2× faster), and
//   the two outputs compared byte for byte.
//
//   hls_demux_bench [MINUTES] [--dump FILE]     (default 60)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "core/radio/hls.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 60;
    std::string dump;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else
            minutes = std::atof(argv[i]);
    }
    const fs::path dir = fs::temp_directory_path() / ("hls_demux_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string seconds = std::to_string(int(minutes * 60));
    std::system(("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + seconds +
                 " -c:a aac -b:a 128k -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod -hls_segment_filename " +
                 (dir / "seg%05d.ts").string() + " " + (dir / "index.m3u8").string())
                    .c_str());
    std::vector<std::string> segments;
    std::string all;
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seg%05d.ts", i);
        if (!fs::exists(dir / name)) break;
        segments.push_back(slurp(dir / name));
        all += segments.back();
    }
    {
        std::ofstream out(dir / "all.ts", std::ios::binary);
        out << all;
    }
    std::vector<std::uint8_t> ours;
    const double ours_ms = tavrelo::bench::best_of(3, [&] {
        ours.clear();
        tavrelo::core::radio::TsDemuxer demuxer;
        for (const auto& s : segments)
            demuxer.demux({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}, ours);
    });
    std::string reference;
    const double ffmpeg_ms = tavrelo::bench::best_of(3, [&] {
        reference = run("ffmpeg -v error -i " + (dir / "all.ts").string() + " -c copy -f adts -");
    });
    const bool same = reference == std::string(ours.begin(), ours.end());
    std::printf("%zu segments, %.1f MB of TS\n", segments.size(), double(all.size()) / 1e6);
    std::printf("demux_mpeg_ts: %.1f ms, reference (ffmpeg -c copy -f adts) %.1f ms, speed-up %.2f× (target ≥ 2×)\n",
                ours_ms, ffmpeg_ms, ffmpeg_ms / ours_ms);
    std::printf("same audio bytes as ffmpeg: %s\n", same ? "yes" : "no");
    if (!dump.empty()) {
        std::ofstream out(dump, std::ios::binary);
        out.write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size()));
    }
    fs::remove_all(dir);
    return same ? 0 : 1;
}
