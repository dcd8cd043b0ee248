/*
 * Exercises the preloading of the next track on a single thread: a test announces a path, calls
 * the thread body as a plain function, then checks what was stored and takes it or hands it over
 * into a sample buffer. The announcement must come first, because the job carries rates and a stop
 * flag but no path. Announcement, generation, prepared track, hand-over record and gapless switch
 * are reached through free functions and so outlive a test, which is why the fixture clears the
 * announcement and the prepared track before and after each one.
 */
#include "core/audio_player/preload.hpp"

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/decoder_support.hpp"
#include "support/log_capture.hpp"

namespace ap = tavrelo::core::audio_player;
using tavrelo::test::LogCapture;

namespace {

class Preload : public ::testing::Test {
protected:
    Preload() {
        ap::set_gapless_enabled(true);
        ap::announce_next_track(std::nullopt);
        ap::clear_preload();
    }
    ~Preload() override {
        ap::announce_next_track(std::nullopt);
        ap::clear_preload();
    }
    std::string file(const char* name) const { return (dir_.path() / name).string(); }
    ap::PreloadJob job(std::uint32_t source_rate = 44100, std::uint32_t output_rate = 44100) const {
        return {stop_, 2, source_rate, output_rate, 2};
    }

    tavrelo::test::TempDir dir_;
    // Passed to each job, so a test steers the run by storing into it before the call.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

TEST_F(Preload, AnnouncementsChangeTheGenerationOnlyWhenThePathChanges) {
    // The counter keeps running across tests, so only differences from this starting value mean
    // anything.
    const auto before = ap::preload_generation();
    ap::announce_next_track(ap::NextTrackAnnouncement{"/m/a.flac", 3});
    const auto after_first = ap::preload_generation();
    EXPECT_EQ(after_first, before + 1);
    ap::announce_next_track(ap::NextTrackAnnouncement{"/m//a.flac", 0});  // the same path, written otherwise
    EXPECT_EQ(ap::preload_generation(), after_first);
    // The repeated announcement is dropped whole: its flag 0 does not replace the 3.
    EXPECT_EQ(ap::announced_next_track()->flag, 3);
    ap::announce_next_track(std::nullopt);
    EXPECT_EQ(ap::preload_generation(), after_first + 1);
    // Clearing when nothing is announced is no change, so the generation stays at before + 2.
    ap::announce_next_track(std::nullopt);
    EXPECT_EQ(ap::preload_generation(), after_first + 1);
}

TEST_F(Preload, ACompatibleTrackIsDecodedAtTheOutputRateAndTakenOnce) {
    const auto next = file("next.flac");
    tavrelo::test::make_audio(next, "-c:a flac", 1.0, 44100);
    ap::announce_next_track(ap::NextTrackAnnouncement{next, 0});
    LogCapture log;
    ap::preload_thread_main(job(44100, 48000));
    ASSERT_TRUE(ap::preloaded_track_ready());
    EXPECT_TRUE(log.contains("📦 Piste suivante préchargée : " + next));
    auto track = ap::take_preloaded_track();
    ASSERT_TRUE(track);
    // One second at the output rate in two channels gives 96000 samples; at the file's own 44100
    // Hz it would be 88200.
    EXPECT_EQ(track->samples.size(), 2U * 48000);
    EXPECT_DOUBLE_EQ(track->duration_secs, 1.0);
    // Taking the track also uses up its announcement.
    EXPECT_FALSE(ap::announced_next_track());
    EXPECT_FALSE(ap::take_preloaded_track());
}

TEST_F(Preload, TracksThatDoNotFitAreNeverStored) {
    const auto other_rate = file("b48.flac"), broken = file("broken.flac");
    tavrelo::test::make_audio(other_rate, "-c:a flac", 0.5, 48000);
    // The file exists and begins with the FLAC marker, so opening succeeds and the failure comes
    // at the probe, unlike absent.flac.
    std::ofstream(broken) << "fLaC and then nothing";
    struct Case {
        std::string path;
        std::string line;
    } cases[] = {
        {other_rate, "⏭  Pas d'enchaînement : " + other_rate + " est en 48000 Hz / 2 ch (piste en cours : 44100 Hz / 2 ch)"},
        {file("absent.flac"), "📦 Préchargement de " + file("absent.flac") + " abandonné : ouverture : "},
        {broken, "📦 Préchargement de " + broken + " abandonné : probe : "},
    };
    for (const auto& c : cases) {
        ap::announce_next_track(ap::NextTrackAnnouncement{c.path, 0});
        LogCapture log;
        // The default job has a 44100 Hz source, so the valid 48000 Hz file is refused. A
        // differing output rate, as in the test above, is no obstacle.
        ap::preload_thread_main(job());
        EXPECT_FALSE(ap::preloaded_track_ready()) << c.path;
        EXPECT_TRUE(log.contains(c.line)) << c.path;
    }
}

TEST_F(Preload, AChangedAnnouncementOrAStopVoidsThePreload) {
    const auto next = file("next.flac");
    tavrelo::test::make_audio(next, "-c:a flac", 1.0, 44100);
    ap::announce_next_track(ap::NextTrackAnnouncement{next, 0});
    stop_->store(true);
    ap::preload_thread_main(job());
    EXPECT_FALSE(ap::preloaded_track_ready());
    stop_->store(false);

    // Same announcement and same job values: only the cleared flag lets the track be stored this
    // time.
    ap::preload_thread_main(job());
    ASSERT_TRUE(ap::preloaded_track_ready());
    // Another announcement drops the prepared track.
    ap::announce_next_track(ap::NextTrackAnnouncement{file("other.flac"), 0});
    EXPECT_FALSE(ap::preloaded_track_ready());
}

TEST_F(Preload, TheHandOverSwapsTheSamplesLeavesOneRecordAndGaplessOffResetsAll) {
    const auto next = file("next.flac");
    tavrelo::test::make_audio(next, "-c:a flac", 0.5, 44100);
    ap::announce_next_track(ap::NextTrackAnnouncement{next, 0});
    ap::preload_thread_main(job());
    ASSERT_TRUE(ap::preloaded_track_ready());

    ap::DecodedSamples decoded{1, 2, 3, 4};
    ASSERT_TRUE(ap::gapless_handover(decoded));
    // Half a second is 22050 frames in two channels, so the caller's four samples have given way
    // to 44100.
    EXPECT_EQ(decoded.size(), 2U * 22050);
    EXPECT_TRUE(ap::handover_pending());
    EXPECT_FALSE(ap::announced_next_track());
    // A second hand-over waits until the record is taken.
    ap::announce_next_track(ap::NextTrackAnnouncement{next, 0});
    ap::preload_thread_main(job());
    EXPECT_FALSE(ap::gapless_handover(decoded));
    auto record = ap::take_handover_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, next);
    // The replaced samples travel with the record instead of being lost in the swap.
    EXPECT_EQ(record->previous_samples, (ap::DecodedSamples{1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(record->duration_secs, 0.5);

    LogCapture log;
    ap::set_gapless_enabled(false);
    EXPECT_TRUE(log.contains("📦 Préchargement : reset complet"));
    EXPECT_FALSE(ap::announced_next_track());
    EXPECT_FALSE(ap::preloaded_track_ready());
    ap::set_gapless_enabled(true);
}
