// Time from asking for a station to its first decoded audio frame, on a
// real icecast2 station on 127.0.0.1 fed by ffmpeg at real-time pace,
// against `ffmpeg -i URL -t 0.1 -f null -` in the same run (goal: within
// 1.2 times ffmpeg's time). Ours is the path a play takes: the live reader
// started, its first audio awaited, the live source chosen, the container
// probed and packets decoded until one gives a frame. The median of the
// runs is kept for each side.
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
        tavrelo::test::IcecastStation station(dir / "icecast");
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
        std::printf("radio_play to the first decoded frame (icecast2, 128 kb/s MP3, median of %d)\n", runs);
        std::printf("  ours    %8.1f ms\n  ffmpeg  %8.1f ms  (ffmpeg -i URL -t 0.1 -f null -)\n", figure, ref);
        std::printf("  ratio   %8.2f  (goal <= 1.20: %s)\n", figure / ref, figure / ref <= 1.2 ? "met" : "MISSED");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radio_first_frame_bench: %s\n", e.what());
        return 1;
    }
}
