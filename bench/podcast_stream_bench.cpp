// Episodes played while they download, against ffmpeg and curl in the same
// run, from an nginx of our own on 127.0.0.1:
// - first audio: from the start of the download to the first decoded frame
//   read through the progressive reader, for a 60-minute 128 kb/s MP3 and an
//   M4A with its index at the end, served at 2 MB/s; reference
//   `ffmpeg -i URL -t 0.1 -f null -` (goals: MP3 at most 1.5x and under 1 s,
//   M4A at most 2x);
// - a seek to 45:00 during the download, decoding again (goal: 0.5 s);
//   reference `ffmpeg -ss 2700 -i URL -t 0.1 -f null -`;
// - the same seek through the whole player (the play entry point the play
//   command calls, the engine, a paced ALSA device of the bench's own) at
//   1 MB/s: from the seek request until 50 ms of music from 45:00 have
//   reached the device (goal: 0.5 s); same reference;
// - an unthrottled 1 GB download against `curl -o` (goal: at least 90 % of
//   its rate), with the growth of the resident memory meanwhile (goal: at
//   most 16 MiB).
// Usage: podcast_stream_bench [WORK_DIR]

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/nginx_server.hpp"
#include "alsa_bench_config.hpp"
#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/backend.hpp"
#include "core/audio_player/decoder_thread.hpp"
#include "core/podcast/download_registry.hpp"
#include "helper/ffmpeg/av_handles.hpp"
#include "helper/ffmpeg/codec_registry.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace podcast = tavrelo::core::podcast;
namespace ap = tavrelo::core::audio_player;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int run(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double timed_run(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    if (run(args) != 0) throw std::runtime_error("failed: " + args[0]);
    return ms_since(start);
}

std::uint64_t resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

// Decodes the opened track until one block comes out.
bool decode_one_block(tavrelo::helper::ffmpeg::AudioDecoder& decoder) {
    namespace ff = tavrelo::helper::ffmpeg;
    std::vector<float> block;
    for (;;) {
        const ff::DecodeStep step = decoder.next(block);
        if (step == ff::DecodeStep::Block) return true;
        if (step != ff::DecodeStep::Nothing) return false;
    }
}

struct FirstAudio {
    double first_ms = 0;
    double seek_ms = 0;
};

// The play path's own steps: the download, the reader over its partial
// file, the container probe, the first frame; then a seek far ahead.
FirstAudio first_audio(const std::string& url, const fs::path& dest, const std::string& hint) {
    FirstAudio figures;
    const auto start = Clock::now();
    auto download = podcast::start_download(url, dest.string(), 3600.0, {});
    // What the play path waits for before it opens the file.
    const auto enough = tavrelo::helper::download::wait_for_download(*download, 393'216, std::chrono::seconds(30));
    if (!enough.ok()) throw std::runtime_error(*enough.failure);
    auto opened = podcast::open_active_download(dest.string());
    if (!opened) throw std::runtime_error("no download");
    ap::TrackSource source;
    source.source = std::move(opened->reader);
    source.hint = hint;
    source.downloading = true;
    auto reader = ap::open_track_reader(std::move(source));
    if (reader.open_codec() < 0) throw std::runtime_error("decoder");
    if (!decode_one_block(reader)) throw std::runtime_error("no frame");
    figures.first_ms = ms_since(start);

    const auto seek_start = Clock::now();
    const std::int64_t target = std::int64_t{2700} * reader.sample_rate();
    if (!reader.seek(tavrelo::helper::ffmpeg::SeekMode::Coarse, target).ok) throw std::runtime_error("seek");
    if (!decode_one_block(reader)) throw std::runtime_error("no frame after the seek");
    figures.seek_ms = ms_since(seek_start);
    podcast::cancel(*download);
    while (podcast::find_active_download(dest.string())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return figures;
}

struct PlayerEvents final : tavrelo::EventSink {
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    void emit(std::string_view event, const boost::json::value& payload) override {
        if (event == "playback-preparing" && payload.is_bool() && !payload.as_bool()) ready = true;
        if (event == "playback-error" || event == "podcast-error") failed = true;
    }
};

constexpr const char* kPlayerDevice = R"(
pcm.pod_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 1 }
pcm.pod { type file slave.pcm "pod_clk" file "/dev/null" format "raw" hint { show on description "Bench episode" } }
pcm.!default { type file slave.pcm "pod_clk" file "/dev/null" format "raw" }
)";

// An episode still downloading played by the player; once a second of it
// has played, a seek to 45:00: the time until the device has played 50 ms
// from there.
double player_seek_ms(const std::string& url, const fs::path& dest) {
    static auto sink = std::make_shared<PlayerEvents>();  // the play thread may outlive a call
    static tavrelo::AppHandle app(sink, nullptr);
    sink->ready = false;
    sink->failed = false;
    tavrelo::set_app_handle(&app);
    auto& slot = ap::player_slot();
    ap::SharedPlayerFlags player;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.player) slot.player = std::make_shared<ap::PlayerFlags>();
        player = slot.player;
        player->volume.store(100);
        std::lock_guard name_lock(player->device_name.mutex);
        player->device_name.name = "Bench episode";
    }
    auto download = podcast::start_download(url, dest.string(), 3600.0, {});
    const auto enough = tavrelo::helper::download::wait_for_download(*download, 393'216, std::chrono::seconds(30));
    if (!enough.ok()) throw std::runtime_error(*enough.failure);
    ap::play(&app, dest.string());
    const auto until = [&](auto done, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (sink->failed || Clock::now() > deadline) throw std::runtime_error("the episode did not play");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    until([&] { return sink->ready && ap::load_seconds(player->position) >= 1.0; }, std::chrono::seconds(30));
    const auto start = Clock::now();
    ap::store_seconds(player->seek_request, 2700.0);
    until([&] { return ap::load_seconds(player->position) >= 2700.05; }, std::chrono::seconds(60));
    const double ms = ms_since(start);
    ap::stop_player(*player);
    podcast::cancel(*download);
    while (podcast::find_active_download(dest.string())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ms;
}

void print(const char* name, double figure, double reference, const char* unit, const std::string& goal) {
    std::printf("%-34s %10.1f %s   reference %10.1f %s   ratio %5.2f   goal %s\n", name, figure, unit, reference, unit,
                reference > 0 ? figure / reference : 0.0, goal.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "podcast_stream_bench";
    fs::remove_all(work);
    fs::create_directories(work);
    tavrelo::helper::ffmpeg::codec_registry();
    av_log_set_level(AV_LOG_QUIET);

    {
        tavrelo::test::NginxServer nginx("2m");
        const fs::path mp3 = nginx.root() / "hour.mp3";
        const fs::path m4a = nginx.root() / "hour.m4a";
        std::cout << "Making a 60-minute MP3 and M4A…" << std::endl;
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3600", "-c:a",
             "libmp3lame", "-b:a", "128k", mp3.string()});
        // The MP4 muxer writes the index (moov) after the media by default.
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3600", "-c:a", "aac",
             "-b:a", "128k", m4a.string()});
        struct Case {
            const char* name;
            std::string file;
            std::string hint;
            double ratio_goal;
        } cases[] = {{"mp3", "hour.mp3", "mp3", 1.5}, {"m4a", "hour.m4a", "m4a", 2.0}};
        for (const auto& c : cases) {
            const std::string url = nginx.url("/ranged/" + c.file);
            double ours_first = 1e300, ours_seek = 1e300;
            for (int i = 0; i < 3; ++i) {
                const auto f = first_audio(url, work / "episodes" / (std::to_string(i) + c.file), c.hint);
                ours_first = std::min(ours_first, f.first_ms);
                ours_seek = std::min(ours_seek, f.seek_ms);
            }
            double ref_first = 1e300, ref_seek = 1e300;
            for (int i = 0; i < 3; ++i) {
                ref_first = std::min(ref_first, timed_run({"ffmpeg", "-v", "error", "-i", url, "-t", "0.1", "-f", "null", "-"}));
                ref_seek = std::min(ref_seek, timed_run({"ffmpeg", "-v", "error", "-ss", "2700", "-i", url, "-t", "0.1",
                                                         "-f", "null", "-"}));
            }
            print((std::string("first audio ") + c.name + " at 2 MB/s").c_str(), ours_first, ref_first, "ms",
                  "ratio <= " + std::to_string(c.ratio_goal).substr(0, 3) + (c.hint == "mp3" ? ", under 1000 ms" : ""));
            print((std::string("seek to 45:00 ") + c.name).c_str(), ours_seek, ref_seek, "ms", "under 500 ms");
        }
    }

    {
        tavrelo::bench::BenchConfig alsa(kPlayerDevice);
        tavrelo::test::NginxServer nginx("1m");
        const fs::path mp3 = nginx.root() / "hour.mp3";
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3600", "-c:a",
             "libmp3lame", "-b:a", "128k", mp3.string()});
        const std::string url = nginx.url("/ranged/hour.mp3");
        double ours = 1e300, slowest = 0, ref = 1e300;
        for (int i = 0; i < 3; ++i) {
            const double ms = player_seek_ms(url, work / "player" / (std::to_string(i) + "hour.mp3"));
            ours = std::min(ours, ms);
            slowest = std::max(slowest, ms);
            ref = std::min(ref, timed_run({"ffmpeg", "-v", "error", "-ss", "2700", "-i", url, "-t", "0.1", "-f", "null", "-"}));
        }
        print("player seek to 45:00 mp3 at 1 MB/s", ours, ref, "ms", "under 500 ms");
        print("  the slowest of three", slowest, ref, "ms", "under 500 ms");
        ap::shut_down_audio();
    }

    {
        tavrelo::test::NginxServer nginx("0");
        const fs::path big = nginx.root() / "big.mp3";
        std::ofstream(big, std::ios::binary).close();
        fs::resize_file(big, 1ULL << 30);
        const std::string url = nginx.url("/ranged/big.mp3");
        const double ref_ms = timed_run({"curl", "-s", "-o", (work / "curl.mp3").string(), url});
        fs::remove(work / "curl.mp3");

        const std::uint64_t rss_before = resident_kib();
        std::atomic<bool> done{false};
        std::uint64_t rss_peak = rss_before;
        std::thread sampler([&] {
            while (!done) {
                rss_peak = std::max(rss_peak, resident_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        auto finished = std::make_shared<std::promise<podcast::DownloadOutcome>>();
        const auto start = Clock::now();
        podcast::start_download(url, (work / "ours.mp3").string(), std::nullopt,
                                [finished](const podcast::DownloadOutcome& o) { finished->set_value(o); });
        const auto outcome = finished->get_future().get();
        const double ours_ms = ms_since(start);
        done = true;
        sampler.join();
        fs::remove(work / "ours.mp3");
        if (!outcome.ok()) {
            std::cerr << "download failed: " << *outcome.error << "\n";
            return 1;
        }
        const double mib = 1024.0;
        print("1 GB download rate (MB/s)", 1000.0 * 1024 / ours_ms, 1000.0 * 1024 / ref_ms, "MB/s", "ratio >= 0.90");
        print("resident growth during it (MiB)", static_cast<double>(rss_peak - rss_before) / mib, 16.0, "MiB",
              "at most 16 MiB (reference: the goal)");
    }
    fs::remove_all(work);
    return 0;
}
