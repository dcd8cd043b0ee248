/*
 * Gives tests a decoder they can steer and watch while it works. DecoderRun opens a source, builds
 * the ring and the shared cells and starts the thread; the test then seeks or stops through the
 * shared flags and reads the memory copy under its lock. RingDrain empties the ring on a second
 * thread, and SlowSource leaves time to act in mid-decode. Call start before creating a drain, and
 * declare the drain after the run so that it is destroyed first.
 */
#pragma once
// Runs the decoder thread of one real file the way the play path does, with
// optional stand-ins for the output side.

#include <cstring>
#include <fstream>
#include <thread>

#include "core/audio_player/decoder_thread.hpp"
#include "core/audio_player/track_sources.hpp"
#include "support/ffmpeg_float_decode.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

namespace ap = core::audio_player;

// The channels carry different tones, 440 and 660 Hz, and separate noise, so swapped or shifted
// samples show up in a comparison.
inline void make_audio(const std::string& out, const std::string& args, double seconds = 3.0, int rate = 44100) {
    const std::string src = "aevalsrc=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*660*t)+0.1*(random(1)-0.5):s=" +
                            std::to_string(rate) + ":d=" + std::to_string(seconds);
    // The arguments go in unquoted so that they can hold several options. The source expression is
    // quoted because the shell would act on its bar and parentheses.
    auto r = run_process({"/bin/sh", "-c",
                          "ffmpeg -v error -f lavfi -i " + shell_quote(src) + " " + args + " -y " + shell_quote(out)});
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg: " + r.err);
}

// A file read in small, slow pieces: decoding crawls, so that seeks find it
// part-way through.
class SlowSource final : public helper::files::ByteSource {
public:
    SlowSource(const std::string& path, std::chrono::microseconds pause, std::size_t piece = 4096)
        : file_(path), pause_(pause), piece_(piece) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        std::this_thread::sleep_for(pause_);
        // A read returns at most piece_ bytes after one pause, so with the default of 4096 a
        // caller needs at least 256 reads for 1 MiB. The minimum also keeps first() within the
        // span.
        return file_.read(out.first(std::min(out.size(), piece_)));
    }
    std::uint64_t seek(helper::files::SeekOrigin o, std::int64_t off) override { return file_.seek(o, off); }
    std::optional<std::uint64_t> length() override { return file_.length(); }

private:
    helper::files::FileByteSource file_;
    std::chrono::microseconds pause_;
    std::size_t piece_;
};

// The running thread holds a pointer to this object, so it must stay in place until joined.
struct DecoderRun {
    ap::SharedPlayerFlags player = std::make_shared<ap::PlayerFlags>();
    ap::TrackCells cells = ap::make_track_cells();
    std::optional<ap::RingEnds> ring;
    // Written by the decoder thread as it ends, without a lock: read it after join(). Empty means
    // that no error text was returned.
    std::optional<std::string> result;
    std::thread thread;
    std::uint32_t output_rate = 0;
    std::uint16_t output_channels = 0;
    std::uint32_t source_rate = 0;
    double duration = 0;

    // Opens `source` and starts the decoder; 0 keeps the source's rate or
    // channel count. `duration` replaces the probed one when given.
    void start(ap::TrackSource source, std::uint32_t rate = 0, std::uint16_t channels = 0,
               std::optional<double> duration_override = std::nullopt) {
        // Read before the move on the next line gives the source away.
        const bool downloading = source.downloading, live = source.live;
        auto opened = ap::open_track_reader(std::move(source));
        output_rate = rate ? rate : opened.sample_rate();
        output_channels = channels ? channels : static_cast<std::uint16_t>(opened.channels());
        source_rate = opened.sample_rate();
        duration = duration_override.value_or(opened.duration());
        // Stored before the thread starts, so the decoder finds the override from the beginning.
        // An override of 0.0 counts as given, unlike a rate or channel count of 0.
        ap::store_seconds(player->duration, duration);
        // The capacity follows the output format, so rate and channels must be settled by now.
        ring.emplace(ap::make_sample_ring(ap::ring_capacity_samples(ap::AudioQualityProfile::High, output_rate,
                                                                    output_channels)));
        // The shared cells refer to the same flags the test holds; that is how seek() and a stop
        // reach the running thread.
        ap::DecoderJob job{.source = std::move(opened),
                           .producer = ring->producer,
                           .cells = cells,
                           .stop_requested = ap::share_cell(player, &ap::PlayerFlags::stop_requested),
                           .seek_request = ap::share_cell(player, &ap::PlayerFlags::seek_request),
                           .duration = ap::share_cell(player, &ap::PlayerFlags::duration),
                           .output_rate = output_rate,
                           .output_channels = output_channels,
                           .downloading = downloading,
                           .live = live};
        thread = std::thread([this, j = std::move(job)]() mutable { result = ap::decoder_thread_main(std::move(j)); });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
    ~DecoderRun() {
        // The stop comes before the join. Otherwise a test left early by a failed assertion would
        // wait for the decode to run its course.
        player->stop_requested.store(true);
        join();
    }
    void seek(double seconds) { ap::store_seconds(player->seek_request, seconds); }
    std::size_t decoded_length() const {
        // The decoder may still be appending while a test polls the length.
        std::shared_lock lock(cells.decoded_track->lock);
        return cells.decoded_track->samples.size();
    }
    std::vector<float> decoded() const {
        std::shared_lock lock(cells.decoded_track->lock);
        const auto& all = cells.decoded_track->samples;
        return {all.begin(), all.end()};
    }
};

// Stands in for the output: pops the ring into `received` and acknowledges
// flushes by dropping what the ring holds.
struct RingDrain {
    explicit RingDrain(DecoderRun& run) : run_(run), thread_([this] { loop(); }) {}
    ~RingDrain() { stop(); }
    // Call it once the decoder is joined: the last sweep in loop() then leaves received complete.
    // The destructor may call it again, which joinable() allows.
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Filled by the drain thread without a lock, so read it after stop().
    std::vector<float> received;
    std::atomic<int> flushes{0};
    // While held the drain reads nothing, as an output that waits on
    // something else (a receiver's answer); `held` says it has stopped.
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};

private:
    void loop() {
        std::vector<float> buf(4096);
        while (!done_) {
            // Tested before the flush request, so a held drain leaves that unanswered too.
            if (hold.load()) {
                held.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            held.store(false);
            if (run_.cells.flush_request->load()) {
                run_.ring->consumer.discard_for_flush();
                received.clear();
                // Cleared last, as the answer to the decoder. Cleared before the discard, it could
                // let new samples into the ring only for them to be thrown away.
                run_.cells.flush_request->store(false);
                ++flushes;
            }
            std::size_t n = run_.ring->consumer.pop(buf);
            received.insert(received.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::size_t n;
        // Takes what was still in the ring when stop() was called, without looking at hold or at
        // flush requests.
        while ((n = run_.ring->consumer.pop(buf)) > 0)
            received.insert(received.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    DecoderRun& run_;
    std::atomic<bool> done_{false};
    // Declared last so that the flags and the buffer exist before loop() starts to use them.
    std::thread thread_;
};

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero. A timeout is reported by the return value alone; the caller has to assert on
    // it.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tavrelo::test
