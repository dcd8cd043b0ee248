// Time from asking for a station to its first decoded audio frame, on real
// icecast2 stations on 127.0.0.1 (128 kb/s MP3 and AAC) fed by ffmpeg at
// real-time pace, against `ffmpeg -i URL -t 0.1 -f null -` in the same run
// (goals: within 1.2 times ffmpeg's time, and under 1 s). Ours is the path a
// play takes: the live reader started, its first audio awaited, the live
// source chosen, the container opened and packets decoded until one gives a
// frame. The median and the slowest of the runs are kept for each side: a
// listener joins a stream mid-frame as often as not, and the slowest run
// shows a probe that waits for more of the stream.
//
//   radio_first_frame_bench [runs]   (9 unless given)

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/icecast_server.hpp"
#include "core/audio_player/decoder_thread.hpp"
#include "core/audio_player/track_sources.hpp"
#include "core/radio/live_radio.hpp"
#include "core/radio/live_reader.hpp"
#include "helper/ffmpeg/av_handles.hpp"
#include "helper/ffmpeg/input_file.hpp"

namespace {

namespace ap = tavrelo::core::audio_player;
namespace radio = tavrelo::core::radio;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Decodes the opened reader until it gives a block.
void decode_first_frame(tavrelo::helper::ffmpeg::AudioDecoder& opened) {
    namespace ff = tavrelo::helper::ffmpeg;
    if (opened.open_codec() < 0) throw std::runtime_error("decoder not opened");
    std::vector<float> block;
    for (;;) {
        const ff::DecodeStep step = opened.next(block);
        if (step == ff::DecodeStep::Block) return;
        if (step != ff::DecodeStep::Nothing) break;
    }
    throw std::runtime_error("no frame decoded");
}

double ours_once(const std::string& url) {
    const auto started = Clock::now();
    auto live = radio::start_live_radio(url, std::nullopt);
    std::string failure;
    if (live.ready->wait(std::chrono::seconds(20), &failure) != radio::StreamReady::Outcome::ready)
        throw std::runtime_error("the station did not start: " + failure);
    auto opened = ap::open_track_reader(
        ap::select_track_source(std::string(ap::kLiveRadioPath), ap::AudioQualityProfile::High));
    decode_first_frame(opened);
    const double ms = ms_between(started, Clock::now());
    radio::stop_live_radio();
    return ms;
}

double ffmpeg_once(const std::string& url) {
    const auto started = Clock::now();
    const std::string command = "ffmpeg -nostdin -v error -i '" + url + "' -t 0.1 -f null - >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    return ms_between(started, Clock::now());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    try {
        tavrelo::test::TempDir dir;
        bool met = true;
        for (const char* mount : {"/live.mp3", "/live.aac"}) {
            tavrelo::test::IcecastStation station(dir / (std::string("icecast") + (mount + 6)), mount);
            const std::string url = station.url();
            // One warm-up each: the first connection to the mount and the
            // first process start cost more than the ones that follow.
            (void)ours_once(url);
            (void)ffmpeg_once(url);
            std::vector<double> ours, reference;
            for (int i = 0; i < runs; ++i) {
                ours.push_back(ours_once(url));
                reference.push_back(ffmpeg_once(url));
            }
            const double figure = median(ours);
            const double ref = median(reference);
            const double slowest = *std::max_element(ours.begin(), ours.end());
            const double ref_slowest = *std::max_element(reference.begin(), reference.end());
            const bool ok = figure / ref <= 1.2 && slowest < 1000;
            met = met && ok;
            std::printf("radio_play to the first decoded frame (icecast2, 128 kb/s %s, %d runs)\n", mount + 6, runs);
            std::printf("  ours    median %8.1f ms   slowest %8.1f ms\n", figure, slowest);
            std::printf("  ffmpeg  median %8.1f ms   slowest %8.1f ms  (ffmpeg -i URL -t 0.1 -f null -)\n", ref,
                        ref_slowest);
            std::printf("  ratio   %8.2f  (goals: <= 1.20, slowest under 1000 ms: %s)\n", figure / ref,
                        ok ? "met" : "MISSED");
        }
        return met ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radio_first_frame_bench: %s\n", e.what());
        return 1;
    }
}
