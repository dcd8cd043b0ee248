#include "core/audio_player/decoder_thread.hpp"

#include "core/audio_player/decoder_support.hpp"
#include "core/podcast/download_registry.hpp"
#include "core/radio/live_radio.hpp"
#include "support/log_capture.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace ap = tavrelo::core::audio_player;
using namespace tavrelo::test;

namespace {

ap::TrackSource file_source(const std::string& path) {
    return ap::select_track_source(path, ap::AudioQualityProfile::High);
}

ap::TrackSource slow_source(const std::string& path, int pause_us = 3000) {
    ap::TrackSource s;
    s.source = std::make_unique<SlowSource>(path, std::chrono::microseconds(pause_us));
    s.hint = ap::hint_extension(path);
    return s;
}

bool same_samples(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

// Without resampling the memory copy is ffmpeg's own float decode, sample for
// sample, for every codec and container the player reads.
TEST(DecoderThread, EveryCodecDecodesLikeFfmpeg) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* args;
        int rate;
    } cases[] = {
        {"s16.flac", "-c:a flac -sample_fmt s16", 44100},
        {"s24.flac", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24", 96000},
        {"a.mp3", "-c:a libmp3lame -b:a 192k", 44100},
        {"aac.m4a", "-c:a aac -b:a 160k", 44100},
        {"alac.m4a", "-c:a alac", 44100},
        {"a.ogg", "-c:a libvorbis", 44100},
        {"a.opus", "-c:a libopus", 48000},
        {"a.wav", "-c:a pcm_s16le", 44100},
        {"a.aiff", "-c:a pcm_s24be", 48000},
        {"a.mka", "-c:a flac", 44100},
    };
    for (auto& c : cases) {
        auto path = (dir / c.name).string();
        make_audio(path, c.args, 2.0, c.rate);
        auto reference = ffmpeg_float_decode(path);
        ASSERT_FALSE(reference.empty()) << c.name;
        DecoderRun run;
        run.start(file_source(path));
        run.join();
        EXPECT_FALSE(run.result) << *run.result;
        EXPECT_TRUE(run.cells.full_buffer_active->load()) << c.name;
        auto decoded = run.decoded();
        EXPECT_EQ(decoded.size(), reference.size()) << c.name;
        EXPECT_TRUE(same_samples(decoded, reference)) << c.name;
    }
}

TEST(DecoderThread, ResamplesAndRemixesToTheOutputLayout) {
    TempDir dir;
    auto path = (dir / "a.flac").string();
    make_audio(path, "-c:a flac", 2.0, 44100);
    auto reference = ffmpeg_float_decode(path);
    const std::size_t frames = reference.size() / 2;
    {
        LogCapture log;
        DecoderRun run;
        run.start(file_source(path), 48000, 2);
        run.join();
        const auto expected = static_cast<std::size_t>(std::llround(frames * 48000.0 / 44100.0));
        EXPECT_EQ(run.decoded_length(), expected * 2);
        EXPECT_TRUE(log.contains("🔄 Resampler 44100 → 48000 | profile High"));
        EXPECT_TRUE(log.contains("🚀 FullBuffer prêt !"));
    }
    {
        DecoderRun run;
        run.start(file_source(path), 0, 6);  // stereo to 5.1
        run.join();
        auto decoded = run.decoded();
        ASSERT_EQ(decoded.size(), frames * 6);
        EXPECT_EQ(decoded[600], reference[200] * 0.48F);
        EXPECT_EQ(decoded[601], reference[201] * 0.48F);
    }
}

// A cut or damaged file plays what it has and never crashes.
TEST(DecoderThread, CorruptAndTruncatedFilesPlayWhatTheyHave) {
    TempDir dir;
    auto flac = (dir / "a.flac").string();
    make_audio(flac, "-c:a flac", 4.0);
    auto full = ffmpeg_float_decode(flac);
    auto bytes = tavrelo::helper::files::read_regular_file(flac);
    auto cut = (dir / "cut.flac").string();
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size() / 2);
    auto mp3 = (dir / "a.mp3").string();
    make_audio(mp3, "-c:a libmp3lame", 4.0);
    auto mp3_bytes = tavrelo::helper::files::read_regular_file(mp3);
    for (std::size_t i = mp3_bytes.size() / 3; i < mp3_bytes.size() / 3 + 3000; ++i) mp3_bytes[i] ^= 0x5A;
    auto bad = (dir / "bad.mp3").string();
    std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(mp3_bytes.data()), mp3_bytes.size());

    {
        DecoderRun run;
        run.start(file_source(cut));
        run.join();
        EXPECT_FALSE(run.result);
        auto decoded = run.decoded();
        EXPECT_GT(decoded.size(), full.size() * 4 / 10);
        EXPECT_LT(decoded.size(), full.size() * 6 / 10);
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + decoded.size() / 2, full.begin()));
    }
    {
        LogCapture log;
        DecoderRun run;
        run.start(file_source(bad));
        run.join();
        EXPECT_FALSE(run.result);
        EXPECT_GT(run.decoded_length(), 2u * 44100 * 3);
        // FFmpeg's own complaints reach our log under its target.
        bool from_ffmpeg = false;
        for (auto& l : log.lines()) from_ffmpeg |= l.target == "ffmpeg" && l.level <= tavrelo::log::Level::Warn;
        EXPECT_TRUE(from_ffmpeg);
    }
    // No audio at all: FFmpeg's text for what it cannot read, ours for a
    // container without an audio track.
    auto text = (dir / "notes.wav").string();
    std::ofstream(text) << "not audio at all, just words";
    EXPECT_THROW(ap::open_track_reader(file_source(text)), std::runtime_error);
    auto video = (dir / "picture.mkv").string();
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=d=0.2:s=32x32", "-c:v", "mjpeg",
                           "-y", video})
                  .exit_code,
              0);
    try {
        ap::open_track_reader(file_source(video));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Aucune piste audio trouvée");
    }
}

// Seeks on a file read slowly enough for them to find decoding part-way.
TEST(DecoderThread, SeeksInsideAndBeyondTheDecodedPartThenFillsTheStart) {
    TempDir dir;
    auto path = (dir / "long.flac").string();
    make_audio(path, "-c:a flac", 20.0);
    auto reference = ffmpeg_float_decode(path);
    const std::size_t second = 2 * 44100;

    LogCapture log;
    DecoderRun run;
    run.start(slow_source(path));
    ASSERT_TRUE(wait_until([&] { return run.decoded_length() > 2 * second; }));

    // Inside the decoded part: instant; below 0 clamps to 0.
    run.seek(1.0);
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek FullBuffer à 1.0s (instantané)"); }));
    EXPECT_EQ(run.cells.output_position->load(), 44100u);
    EXPECT_TRUE(run.cells.flush_request->load());
    run.cells.flush_request->store(false);
    run.seek(-3.0);
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek FullBuffer à 0.0s (instantané)"); }));
    EXPECT_EQ(run.cells.output_position->load(), 0u);
    run.cells.flush_request->store(false);

    // Far beyond: the reader re-seeks, the start becomes a hole.
    run.seek(15.0);
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek à 15.0s hors du décodé : décodage relancé à "); }));
    // Nobody answered within 80 ms: the flush stays asked for the output.
    EXPECT_TRUE(run.cells.flush_request->load());
    run.cells.flush_request->store(false);
    const auto position = run.cells.output_position->load();
    EXPECT_GE(position, 15u * 44100);
    EXPECT_LT(position, 16u * 44100);
    EXPECT_EQ(run.cells.buffer_read_index->load(), position * 2);

    // During the head fill a seek into the hole waits for the fill.
    ASSERT_TRUE(wait_until([&] { return log.contains("Décodage du début du morceau ("); }, std::chrono::seconds(30)));
    run.seek(6.0);
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek à 6.0s différé : début du morceau en cours de décodage"); }));
    EXPECT_NE(run.cells.output_position->load(), 6u * 44100);
    ASSERT_TRUE(wait_until([&] { return run.cells.output_position->load() == 6u * 44100; }, std::chrono::seconds(30)));
    EXPECT_TRUE(run.cells.flush_request->load());
    run.join();
    EXPECT_TRUE(log.contains("Début du morceau décodé : tampon complet"));

    // FLAC frames decode alike wherever decoding starts: the filled copy is
    // the whole track.
    auto decoded = run.decoded();
    EXPECT_EQ(decoded.size(), reference.size());
    EXPECT_TRUE(same_samples(decoded, reference));
}

TEST(DecoderThread, SeekPastTheEndClampsToTheDuration) {
    TempDir dir;
    auto path = (dir / "a.flac").string();
    make_audio(path, "-c:a flac", 8.0);
    LogCapture log;
    DecoderRun run;
    run.start(slow_source(path));
    ASSERT_TRUE(wait_until([&] { return run.decoded_length() > 0; }));
    run.seek(999.0);
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek à 8.0s hors du décodé"); }));
    run.join();
    EXPECT_FALSE(run.result);
}

// A stop during decoding ends the thread at the next packet.
TEST(DecoderThread, StopEndsTheThread) {
    TempDir dir;
    auto path = (dir / "a.flac").string();
    make_audio(path, "-c:a flac", 8.0);
    LogCapture log;
    DecoderRun run;
    run.start(slow_source(path));
    ASSERT_TRUE(wait_until([&] { return run.decoded_length() > 0; }));
    run.player->stop_requested.store(true);
    run.join();
    EXPECT_TRUE(log.contains("Stop détecté — on quitte le décodage"));
    EXPECT_TRUE(log.contains("🧵 Decoder thread terminé - "));
}

// A test thread appends to the registered partial file while the track plays.
TEST(DecoderThread, PlaysADownloadInProgress) {
    namespace podcast = tavrelo::core::podcast;
    TempDir dir;
    auto source = (dir / "source.mp3").string();
    make_audio(source, "-c:a libmp3lame", 4.0);
    auto reference = ffmpeg_float_decode(source);
    auto bytes = tavrelo::helper::files::read_regular_file(source);
    auto episode = (dir / "episode.mp3").string();
    auto part = episode + ".part";
    std::ofstream(part, std::ios::binary).close();
    auto download = std::make_shared<podcast::ProgressiveDownload>();
    download->set_total_len(bytes.size());
    podcast::register_active_download(episode, download, part);

    std::thread writer([&] {
        std::ofstream out(part, std::ios::binary | std::ios::app);
        for (std::size_t at = 0; at < bytes.size(); at += 8192) {
            std::size_t n = std::min<std::size_t>(8192, bytes.size() - at);
            out.write(reinterpret_cast<const char*>(bytes.data() + at), n);
            out.flush();
            download->add_written(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        download->mark_finished();
    });
    auto src = ap::select_track_source(episode, ap::AudioQualityProfile::High);
    EXPECT_TRUE(src.downloading);
    DecoderRun run;
    run.start(std::move(src));
    run.join();
    writer.join();
    podcast::unregister_active_download(episode);
    EXPECT_TRUE(same_samples(run.decoded(), reference));
}

// The live stream feeds the ring only; nothing is kept in memory.
TEST(DecoderThread, LiveRadioFeedsOnlyTheRing) {
    TempDir dir;
    auto source = (dir / "radio.mp3").string();
    make_audio(source, "-c:a libmp3lame -write_xing 0", 3.0);
    auto bytes = tavrelo::helper::files::read_regular_file(source);
    auto session = std::make_shared<tavrelo::core::radio::LiveRadioSession>();
    session->request_restart(0);
    {
        auto& slot = tavrelo::core::radio::live_radio_slot();
        std::lock_guard lock(slot.mutex);
        slot.session = session;
    }
    std::thread feeder([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 4096) {
            session->append({bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at)});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        session->close();
    });
    auto src = ap::select_track_source(std::string(ap::kLiveRadioPath), ap::AudioQualityProfile::High);
    ASSERT_TRUE(src.live);
    DecoderRun run;
    run.start(std::move(src));
    RingDrain drain(run);
    run.join();
    feeder.join();
    drain.stop();
    {
        auto& slot = tavrelo::core::radio::live_radio_slot();
        std::lock_guard lock(slot.mutex);
        slot.session.reset();
    }
    EXPECT_EQ(run.decoded_length(), 0u);
    EXPECT_FALSE(run.cells.full_buffer_active->load());
    EXPECT_FALSE(run.cells.full_buffer_ready->load());
    const double seconds = double(drain.received.size()) / (2 * 44100);
    EXPECT_NEAR(seconds, 3.0, 0.1);
}

// Above the memory cap a file plays as the live stream does: ring only, and
// a seek flushes the ring and restarts decoding at the target, with no
// zero-filled start. Also when the output reads nothing for longer than the
// decoder waits (paused, or an AirPlay sender waiting for its receiver's
// FLUSH answer): when it reads again it drops the ring's old place and only
// that.
TEST(DecoderThread, HugeTracksPlayFromTheRingAlone) {
    TempDir dir;
    auto path = (dir / "a.flac").string();
    make_audio(path, "-c:a flac", 10.0);
    auto reference = ffmpeg_float_decode(path);
    for (const bool output_late : {false, true}) {
        SCOPED_TRACE(output_late ? "the output takes the flush late" : "the output reads on");
        LogCapture log;
        DecoderRun run;
        // Five hours at 44.1 kHz stereo would need 6.4 GB of memory copy.
        run.start(slow_source(path, 1000), 0, 0, 5 * 3600.0);
        RingDrain drain(run);
        if (output_late) {
            drain.hold = true;
            ASSERT_TRUE(wait_until([&] { return drain.held.load(); }));
            ASSERT_TRUE(wait_until([&] { return run.ring->consumer.available() > 44100; }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some audio on its way
        }
        run.seek(7.0);
        // Held, the output leaves the decoder's wait unanswered: the decoder
        // fills the ring from the target behind the old place.
        ASSERT_TRUE(wait_until([&] { return log.contains("Seek à 7.0s : décodage relancé à 7.00s"); }));
        drain.hold = false;
        run.join();
        drain.stop();
        EXPECT_EQ(run.decoded_length(), 0u);
        EXPECT_EQ(run.decoded().capacity(), 0u);
        EXPECT_FALSE(run.cells.full_buffer_active->load());
        EXPECT_EQ(run.cells.output_position->load(), 7u * 44100);
        EXPECT_GE(drain.flushes.load(), 1);
        // What reached the ring after the flush is the track from 7 s on.
        ASSERT_EQ(drain.received.size(), reference.size() - 7 * 44100 * 2);
        EXPECT_TRUE(std::equal(drain.received.begin(), drain.received.end(), reference.begin() + 7 * 44100 * 2));
    }
}

// The first block that takes the copy past the play position by more than
// 2000 samples makes the switch, and goes to the memory copy alone; the
// blocks before it went to the ring.
TEST(DecoderThread, SwitchingBlockNeverReachesTheRing) {
    TempDir dir;
    auto path = (dir / "a.wav").string();
    make_audio(path, "-c:a pcm_s16le", 1.0);  // packets of 1024 frames: 2048 samples
    struct Case {
        std::uint64_t played_frames;  // where the output stands when decoding starts
        std::size_t in_ring;
    } cases[] = {{0, 0}, {10000, 10 * 2048}};  // 11 × 2048 is the first length above 2 × 10000 + 2000
    for (auto& c : cases) {
        LogCapture log;
        DecoderRun run;
        run.cells.output_position->store(c.played_frames);
        run.start(file_source(path));
        run.join();
        EXPECT_TRUE(run.cells.full_buffer_active->load());
        EXPECT_EQ(run.cells.buffer_read_index->load(), 2 * c.played_frames);
        EXPECT_EQ(run.ring->consumer.available(), c.in_ring) << c.played_frames;
        std::size_t switches = 0;
        for (auto& m : log.messages()) switches += m.rfind("🚀 FullBuffer prêt ! (", 0) == 0;
        EXPECT_EQ(switches, 1u);
        EXPECT_TRUE(log.contains(fmt::format("🚀 FullBuffer prêt ! ({} samples)", c.in_ring + 2048)));
    }
}

// While the start of a download is being filled in, a seek into the hole
// waits for the fill only when it lies within 5 seconds of the fill; a
// further one restarts decoding at the target.
TEST(DecoderThread, DownloadSeeksIntoTheHoleFollowTheFiveSecondRule) {
    TempDir dir;
    auto path = (dir / "long.flac").string();
    make_audio(path, "-c:a flac", 20.0);
    LogCapture log;
    DecoderRun run;
    auto source = slow_source(path);
    source.downloading = true;
    run.start(std::move(source));
    ASSERT_TRUE(wait_until([&] { return run.decoded_length() > 0; }));
    run.seek(16.0);
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek à 16.0s hors du décodé"); }));
    ASSERT_TRUE(wait_until([&] { return log.contains("Décodage du début du morceau ("); }, std::chrono::seconds(30)));

    run.seek(12.0);  // the fill has just begun: 12 s is far beyond it
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek à 12.0s loin du comblement : décodage relancé à la cible"); }));
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek à 12.0s hors du décodé"); }));
    const auto position = run.cells.output_position->load();
    EXPECT_GE(position, 12u * 44100);
    EXPECT_LT(position, 13u * 44100);

    log.clear();
    ASSERT_TRUE(wait_until([&] { return log.contains("Décodage du début du morceau ("); }, std::chrono::seconds(30)));
    run.seek(3.0);  // within 5 s of the fill: waits for it
    ASSERT_TRUE(wait_until([&] { return log.contains("Seek à 3.0s différé : début du morceau en cours de décodage"); }));
    ASSERT_TRUE(wait_until([&] { return run.cells.output_position->load() == 3u * 44100; }, std::chrono::seconds(30)));
    run.join();
    EXPECT_TRUE(log.contains("Début du morceau décodé : tampon complet"));
}

// Headers with impossible values fail the open with a text, or decode to
// nothing harmful; none of them crashes or allocates without bound.
TEST(DecoderThread, OutOfRangeHeadersFailCleanly) {
    TempDir dir;
    auto wav_header = [](std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t data_size) {
        std::string h;
        auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(char((v >> (8 * i)) & 0xFF)); };
        auto u16 = [&](std::uint16_t v) { h.push_back(char(v & 0xFF)); h.push_back(char(v >> 8)); };
        h += "RIFF";
        u32(36 + data_size);
        h += "WAVEfmt ";
        u32(16);
        u16(1);
        u16(channels);
        u32(rate);
        u32(rate * channels * bits / 8);
        u16(static_cast<std::uint16_t>(channels * bits / 8));
        u16(bits);
        h += "data";
        u32(data_size);
        return h;
    };
    struct Case {
        const char* name;
        std::string header;
    } cases[] = {
        {"rate0.wav", wav_header(2, 0, 16, 4000)},
        {"channels0.wav", wav_header(0, 44100, 16, 4000)},
        {"channels65535.wav", wav_header(65535, 44100, 16, 4000)},
        {"past-end.wav", wav_header(2, 44100, 16, 0xFFFFFF00u)},
    };
    for (auto& c : cases) {
        auto path = (dir / c.name).string();
        std::string bytes = c.header + std::string(4000, '\x11');
        std::ofstream(path, std::ios::binary) << bytes;
        std::optional<tavrelo::helper::ffmpeg::AudioDecoder> opened;
        try {
            opened = ap::open_track_reader(file_source(path));
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()), "") << c.name;
            continue;
        }
        // Opened: the decoder refuses it, or it decodes the bytes that are
        // there and stops.
        EXPECT_GT(opened->sample_rate(), 0u) << c.name;
        EXPECT_GT(opened->channels(), 0u) << c.name;
        DecoderRun run;
        run.start(file_source(path));
        run.join();
        if (run.result) {
            EXPECT_EQ(run.result->rfind("Erreur création decoder: ", 0), 0u) << *run.result;
            std::printf("%s: %s\n", c.name, run.result->c_str());
        }
        EXPECT_LE(run.decoded_length(), 4000u) << c.name;
    }
}

namespace {

// A file whose bytes past `limit` wait until the test lets them through, so
// that decoding stands still at a known length of the memory copy.
class GatedSource final : public tavrelo::helper::files::ByteSource {
public:
    GatedSource(const std::string& path, std::uint64_t limit) : file_(path), limit_(limit) {}
    std::size_t read(std::span<std::uint8_t> out) override {
        std::unique_lock lock(mutex_);
        const auto position = file_.seek(tavrelo::helper::files::SeekOrigin::Current, 0);
        waiting_ = true;
        // Bounded, so that a broken test fails instead of hanging.
        moved_.wait_for(lock, std::chrono::seconds(20), [&] { return limit_ > position; });
        waiting_ = false;
        const std::uint64_t allowed = limit_ > position ? limit_ - position : out.size();
        return file_.read(out.first(std::min<std::uint64_t>(out.size(), allowed)));
    }
    std::uint64_t seek(tavrelo::helper::files::SeekOrigin o, std::int64_t off) override {
        std::lock_guard lock(mutex_);
        return file_.seek(o, off);
    }
    std::optional<std::uint64_t> length() override { return file_.length(); }
    void release(std::uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            limit_ = bytes == ~0ULL ? bytes : limit_ + bytes;
        }
        moved_.notify_all();
    }
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    tavrelo::helper::files::FileByteSource file_;
    std::mutex mutex_;
    std::condition_variable moved_;
    std::uint64_t limit_;
    bool waiting_ = false;
};

// The decoder's handle on a gate the test keeps: the decoder frees its
// source when it ends, and the test still opens the gate after that.
class SharedGate final : public tavrelo::helper::files::ByteSource {
public:
    explicit SharedGate(std::shared_ptr<GatedSource> gate) : gate_(std::move(gate)) {}
    std::size_t read(std::span<std::uint8_t> out) override { return gate_->read(out); }
    std::uint64_t seek(tavrelo::helper::files::SeekOrigin o, std::int64_t off) override { return gate_->seek(o, off); }
    std::optional<std::uint64_t> length() override { return gate_->length(); }

private:
    std::shared_ptr<GatedSource> gate_;
};

// The seconds whose conversion to output frames gives exactly `frames`.
double seconds_for_frames(std::uint64_t frames, std::uint32_t rate) {
    double t = static_cast<double>(frames) / rate;
    while (static_cast<std::uint64_t>(t * rate) < frames) t = std::nextafter(t, 1e300);
    return t;
}

}  // namespace

// The memory copy answers a seek up to one second past its end; one frame
// further, the reader moves.
TEST(DecoderThread, InstantSeeksReachOneSecondPastTheDecodedPart) {
    TempDir dir;
    auto path = (dir / "a.wav").string();
    make_audio(path, "-c:a pcm_s16le", 20.0);
    const auto gated = std::make_shared<GatedSource>(path, 1 << 20);
    GatedSource& gate = *gated;
    ap::TrackSource source;
    source.source = std::make_unique<SharedGate>(gated);
    source.hint = "wav";
    LogCapture log;
    DecoderRun run;
    run.start(std::move(source));
    struct Opener {
        GatedSource& gate;
        ~Opener() { gate.release(~0ULL); }  // lets the decoder end whatever happens
    } opener{gate};
    auto standing_still = [&] {
        return wait_until([&] {
            if (!gate.waiting()) return false;
            const auto before = run.decoded_length();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return gate.waiting() && run.decoded_length() == before && before > 0;
        });
    };
    ASSERT_TRUE(standing_still());
    std::uint64_t end_frames = run.decoded_length() / 2;
    const std::uint64_t edge = end_frames + 44100;
    run.seek(seconds_for_frames(edge, 44100));
    gate.release(4096);  // one more packet: the seek is taken before it is kept
    ASSERT_TRUE(wait_until([&] { return log.contains("(instantané)"); }));
    EXPECT_EQ(run.cells.output_position->load(), edge);
    EXPECT_FALSE(log.contains("hors du décodé"));
    run.cells.flush_request->store(false);

    ASSERT_TRUE(standing_still());
    end_frames = run.decoded_length() / 2;
    run.seek(seconds_for_frames(end_frames + 44100 + 1, 44100));
    gate.release(~0ULL);
    ASSERT_TRUE(wait_until([&] { return log.contains("hors du décodé : décodage relancé à "); }));
    run.join();
    EXPECT_FALSE(run.result);
}

// A header that claims far more audio than the file holds asks for a large
// reservation; where the address space cannot give it, the track still
// decodes what is there.
TEST(DecoderThread, ReservationTheAddressSpaceCannotHoldIsNotFatal) {
    TempDir dir;
    auto path = (dir / "claims-40-minutes.flac").string();
    make_audio(path, "-c:a flac", 0.5);
    {
        // STREAMINFO's 36-bit sample count, from the low half of byte 21,
        // patched to 40 minutes at 44.1 kHz.
        auto bytes = tavrelo::helper::files::read_regular_file(path);
        const std::uint32_t claim = 40u * 60 * 44100;
        bytes[21] &= 0xF0;
        for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<std::uint8_t>(claim >> (8 * (3 - i)));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto opened_probe = ap::open_track_reader(file_source(path));
            if (opened_probe.duration() < 2000) std::_Exit(3);  // the claim did not reach the duration
            // Room for the program and its threads, not for 850 MB more.
            std::ifstream status("/proc/self/status");
            std::string line;
            long vm_kb = 0;
            while (std::getline(status, line))
                if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stol(line.substr(7));
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(vm_kb + 256 * 1024) * 1024;
            ::setrlimit(RLIMIT_AS, &limit);
            DecoderRun run;
            run.start(file_source(path));
            RingDrain drain(run);
            run.join();
            drain.stop();
            std::_Exit(run.result || run.decoded_length() + drain.received.size() < 2 * 22050 ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
