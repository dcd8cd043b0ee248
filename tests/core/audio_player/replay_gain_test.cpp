/*
 * Follows Replay Gain from tag text to the linear factor: parsing, choice between track and album
 * values, peak limit and clamp, then reading from a list of names and values or from an opened
 * media file. Mode, preamp, current factor and last tags are live values shared by the whole
 * process, so a test sets mode and preamp before it applies a gain and resets them afterwards. In
 * the final test outside tools write the tags, which keeps the reader from being checked only
 * against texts made up here.
 */
#include "core/audio_player/replay_gain.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>

#include "helper/ffmpeg/input_file.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace ap = tavrelo::core::audio_player;
using tavrelo::test::LogCapture;
using tavrelo::test::shell_quote;
using tavrelo::test::TempDir;

namespace {

// Holds a mode (1 track, 2 album, 0 Off) and a preamp in hundredths of a dB for one scope. The
// destructor goes back to Off, 0 and factor 1 even when a fatal assertion leaves the test early;
// the last tags stay as they are.
struct LiveValues {
    LiveValues(std::uint8_t mode, std::int32_t preamp) {
        ap::set_live_replay_gain_mode(mode);
        ap::set_live_replay_gain_preamp(preamp);
    }
    ~LiveValues() {
        ap::set_live_replay_gain_mode(0);
        ap::set_live_replay_gain_preamp(0);
        ap::set_replay_gain_factor(1.0F);
    }
};

}  // namespace

// Each text goes through both parsers. A decimal comma counts as a point and surrounding blanks
// are ignored, but the dB suffix is allowed for gains only: "0.98 dB" is a gain and no peak. A
// peak must also be above zero, so "0" is a gain of 0 dB and no peak. Infinities, NaN and a second
// decimal point give neither.
TEST(ReplayGainParse, GainsAndPeaks) {
    struct Case {
        const char* text;
        std::optional<float> gain;
        std::optional<float> peak;
    } cases[] = {
        {"+3,5 dB", 3.5F, std::nullopt},   {"-6.52 dB", -6.52F, std::nullopt}, {"  -7.25  ", -7.25F, -1},
        {"dB", std::nullopt, std::nullopt}, {"1,02", 1.02F, 1.02F},            {"0", 0.0F, std::nullopt},
        {"-0.5", -0.5F, std::nullopt},     {"0.98 dB", 0.98F, std::nullopt},   {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},  {"1.5.2", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        EXPECT_EQ(ap::parse_replay_gain_db(c.text), c.gain) << c.text;
        // A negative peak in the table is another way to write "no peak", so it becomes nullopt
        // before the comparison.
        auto expected_peak = c.peak && *c.peak < 0 ? std::nullopt : c.peak;
        EXPECT_EQ(ap::parse_replay_gain_peak(c.text), expected_peak) << c.text;
    }
}

// The gain of the chosen mode is used, or the other one if it is missing; the preamp is added and
// the sum becomes 10^(dB/20). A known peak caps this at 1/peak: 9 dB is a factor of 2.82, but peak
// 0.8 allows only 1.25. The result stays between 0.01 and 4: -30 dB with a -15 dB preamp would be
// 0.0056 and ends at 0.01.
TEST(ReplayGainApply, ChoosesGainAndPeakByModeThenLimitsAndClamps) {
    struct Case {
        std::uint8_t mode;
        std::int32_t preamp;
        ap::ReplayGainTags tags;
        float factor;
        // Set only where the peak lowered the factor; reaching the 0.01 or 4 bound is not reported
        // as limiting.
        bool limited;
    } cases[] = {
        {1, 0, {-6.52F, 0.98F, {}, {}}, std::pow(10.0F, -0.326F), false},
        {1, 0, {9.0F, 0.8F, {}, {}}, 1.25F, true},
        {1, 0, {{}, {}, -3.0F, 0.5F}, std::pow(10.0F, -0.15F), false},       // album tags in track mode
        {1, 0, {6.0F, {}, {}, 0.9F}, 1.0F / 0.9F, true},                    // album peak limits the track gain
        {2, 0, {12.0F, {}, {}, {}}, std::pow(10.0F, 0.6F), false},          // no peak: no limit
        {2, 200, {-1.0F, 0.5F, -7.25F, {}}, std::pow(10.0F, -5.25F / 20), false},
        {2, 0, {{}, 0.9F, {}, 0.2F}, 1.0F, false},                          // no gain at all
        {1, -1500, {-30.0F, {}, {}, {}}, 0.01F, false},
        {1, 1500, {20.0F, {}, {}, {}}, 4.0F, false},
        {3, 0, {20.0F, {}, {}, {}}, 1.0F, false},                           // unknown byte is Off
    };
    for (auto& c : cases) {
        LiveValues live(c.mode, c.preamp);
        LogCapture log;
        float f = ap::apply_replay_gain(c.tags);
        EXPECT_NEAR(f, c.factor, 1e-4) << int(c.mode) << " " << c.preamp;
        // Exact, unlike the line above: the returned value and the stored one must be the same
        // float.
        EXPECT_EQ(ap::replay_gain_factor(), f);
        EXPECT_EQ(log.contains("(limité anti-écrêtage)"), c.limited);
        EXPECT_EQ(ap::last_replay_gain_tags(), c.tags);
    }
}

TEST(ReplayGainApply, LogLinesAndTheQuietForm) {
    LiveValues live(2, 200);
    LogCapture log;
    ap::apply_replay_gain({{}, {}, -7.25F, {}});
    ASSERT_EQ(log.messages().size(), 1u);
    // -7.25 + 2.0 is -5.25 dB, and 10^(-5.25/20) is 0.546. The line shows tag and preamp
    // separately, not their sum.
    EXPECT_EQ(log.messages()[0], "🔊 Replay Gain Album : -7.25 dB (préampli +2.0 dB) → ×0.546");
    EXPECT_EQ(log.lines()[0].target, "tavrelo_lib::core::audio_player::replay_gain");
    ap::apply_replay_gain({});
    EXPECT_EQ(log.messages().back(), "🔊 Replay Gain : aucun tag exploitable, lecture sans correction");
    log.clear();
    EXPECT_NEAR(ap::apply_replay_gain_quiet({{}, {}, -7.25F, {}}), 0.546F, 1e-3);
    EXPECT_TRUE(log.messages().empty());

    // Off: factor 1 with no line, yet the tags are kept for a later switch.
    ap::set_live_replay_gain_mode(0);
    // A value other than 1, so the check below proves that Off writes the factor and does not
    // merely leave it.
    ap::set_replay_gain_factor(0.3F);
    ap::apply_replay_gain({-6.0F, {}, {}, {}});
    EXPECT_EQ(ap::replay_gain_factor(), 1.0F);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(ap::last_replay_gain_tags().track_gain, -6.0F);
}

// Names match in any letter case, so the first and third entries are the same tag. The later one
// replaces the earlier before its text is judged, which leaves no track gain instead of -3 dB.
// TITLE is ignored although its text is a number.
TEST(ReplayGainRead, LastOccurrenceWinsEvenWhenUnreadable) {
    auto tags = ap::read_replay_gain_tags({{"REPLAYGAIN_TRACK_GAIN", "-3 dB"},
                                           {"replaygain_album_gain", "-4 dB"},
                                           {"ReplayGain_Track_Gain", "garbage"},
                                           {"REPLAYGAIN_TRACK_PEAK", "0,9"},
                                           {"TITLE", "-1"}});
    EXPECT_FALSE(tags.track_gain);
    EXPECT_EQ(tags.album_gain, -4.0F);
    EXPECT_EQ(tags.track_peak, 0.9F);
    EXPECT_FALSE(tags.album_peak);
}

// The value is multiplied by 100, rounded with halves away from zero (-12.5 becomes -13) and held
// within ±1500, that is ±15 dB. NaN has no place in that range and gives 0.
TEST(ReplayGainPreamp, SettingToHundredths) {
    EXPECT_EQ(ap::preamp_hundredths_from_db(2.004), 200);
    EXPECT_EQ(ap::preamp_hundredths_from_db(-20), -1500);
    EXPECT_EQ(ap::preamp_hundredths_from_db(99), 1500);
    EXPECT_EQ(ap::preamp_hundredths_from_db(std::nan("")), 0);
    EXPECT_EQ(ap::preamp_hundredths_from_db(-0.125), -13);
}

// Tags written by independent tools, read back through FFmpeg's dictionaries.
TEST(ReplayGainRead, VorbisCommentsId3TxxxAndMp4FreeformAtoms) {
    TempDir dir;
    auto flac = (dir / "a.flac").string();
    auto mp3 = (dir / "a.mp3").string();
    auto m4a = (dir / "a.m4a").string();
    // Returns void because ASSERT_EQ leaves its function with a bare return; a failure ends this
    // call, not the whole test.
    auto gen = [&](const std::string& out, const std::string& codec) {
        std::string cmd = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -c:a " + codec + " -y " +
                          shell_quote(out);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    gen(flac, "flac");
    gen(mp3, "libmp3lame");
    gen(m4a, "aac");
    // The escaped blank keeps value and unit in one shell argument.
    ASSERT_EQ(std::system(("metaflac --set-tag=REPLAYGAIN_TRACK_GAIN=-6.52\\ dB --set-tag=REPLAYGAIN_TRACK_PEAK=0.98 "
                           "--set-tag=REPLAYGAIN_ALBUM_GAIN=-7.25\\ dB " +
                           shell_quote(flac))
                              .c_str()),
              0);
    // The two ID3 frames differ in text encoding (3 is UTF-8, 1 is UTF-16) and in the case of
    // their names, and both must be recognised. The MP4 atoms carry bytes under a longer key, of
    // which FFmpeg reports the last part as the tag name.
    std::string py = R"(
import sys
from mutagen.id3 import ID3, TXXX
from mutagen.mp4 import MP4, MP4FreeForm
t = ID3()
t.add(TXXX(encoding=3, desc='replaygain_track_gain', text=['+2.10 dB']))
t.add(TXXX(encoding=1, desc='REPLAYGAIN_ALBUM_PEAK', text=['0.5']))
t.save(sys.argv[1])
m = MP4(sys.argv[2])
m['----:com.apple.iTunes:replaygain_track_gain'] = [MP4FreeForm(b'-1.5 dB')]
m['----:com.apple.iTunes:replaygain_track_peak'] = [MP4FreeForm(b'0.75')]
m.save()
)";
    auto r = tavrelo::test::run_process({"/usr/bin/python3", "-c", py, mp3, m4a});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    auto read = [](const std::string& path) {
        tavrelo::helper::ffmpeg::InputFile in(path);
        // The -1 arguments leave the choice to FFmpeg; the result is a stream index, or a negative
        // error code if there is no audio.
        int audio = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        return ap::read_replay_gain_tags(in.get(), audio);
    };
    // ffprobe, reading the same files on its own, sees the texts we parsed.
    auto probed = [](const std::string& path) {
        auto r = tavrelo::test::run_process(
            {"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "default=nw=1", path});
        std::string lower = r.out;
        // tolower is undefined for negative values, hence the cast through unsigned char.
        // Lower-casing the whole output is why the texts expected below end in "db".
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    };
    // These checks separate causes: if they fail, the files do not hold the intended tags; if only
    // the later ones fail, the reader is at fault.
    EXPECT_NE(probed(flac).find("tag:replaygain_track_gain=-6.52 db"), std::string::npos);
    EXPECT_NE(probed(mp3).find("tag:replaygain_track_gain=+2.10 db"), std::string::npos);
    EXPECT_NE(probed(m4a).find("tag:replaygain_track_gain=-1.5 db"), std::string::npos);

    EXPECT_EQ(read(flac), (ap::ReplayGainTags{-6.52F, 0.98F, -7.25F, {}}));
    EXPECT_EQ(read(mp3), (ap::ReplayGainTags{2.10F, {}, {}, 0.5F}));
    EXPECT_EQ(read(m4a), (ap::ReplayGainTags{-1.5F, 0.75F, {}, {}}));
}
