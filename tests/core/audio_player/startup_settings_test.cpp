/*
 * Checks how stored settings and a configuration file become the live audio state at start. One
 * path reads the settings table through a lookup and sets quality profile, Replay Gain mode and
 * preamp, and the gapless switch; the other reads config.json under HOME and builds the player
 * flags. The live settings belong to the whole process, so several tests first give them a value
 * that differs from the expected one. The closing test starts a built program to see the same log
 * lines come from a real start.
 */
#include "core/audio_player/startup_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/audio_player/preload.hpp"
#include "support/log_capture.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/track_cells.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/settings_repository.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace ap = core::audio_player;
namespace db = helper::database;

class StartupSettingsTest : public ::testing::Test {
protected:
    StartupSettingsTest() {
        ::setenv("HOME", dir.path().c_str(), 1);
        db::PoolOptions options;
        options.path = (dir / "settings.db").string();
        pool = db::Pool::open(options);
        // The primary key is what lets set() replace a value: without it, INSERT OR REPLACE would
        // add a second row for the same key.
        pool->execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
    }
    ~StartupSettingsTest() override { pool->close(); }

    void set(const char* key, const char* value) {
        pool->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", db::params(key, value));
    }
    // The two log lines of the settings, gapless left out.
    std::vector<std::string> restore(unsigned processors = 8) {
        LogCapture log;
        ap::restore_audio_settings(repository::stored_setting_lookup(*pool), processors);
        std::vector<std::string> out;
        // Order is kept, and callers rely on it: index 0 is the quality line, index 1 the Replay
        // Gain line. The gapless line is logged under another target.
        for (const auto& line : log.lines())
            if (line.target == "tavrelo_lib::commands::audio::audio_command") out.push_back(line.message);
        return out;
    }

    // Declared before the pool and therefore destroyed after it, so the directory outlasts the
    // database inside it.
    TempDir dir;
    std::shared_ptr<db::Pool> pool;
};

TEST_F(StartupSettingsTest, EmptyTableGivesTheDefaults) {
    // Neither this factor nor the switched-off gapless is a default, so the checks below pass only
    // if the restore writes both.
    ap::set_replay_gain_factor(0.5f);
    ap::set_gapless_enabled(false);
    EXPECT_EQ(restore(4), (std::vector<std::string>{"🎚  Audio quality : setting=Auto, resolved=High",
                                                    "🔊 Replay Gain : mode=Off, préampli=+0.0 dB"}));
    EXPECT_EQ(ap::resolved_quality_profile(), ap::AudioQualityProfile::High);
    EXPECT_EQ(ap::live_replay_gain_mode(), 0);
    EXPECT_EQ(ap::replay_gain_factor(), 1.0f);
    EXPECT_EQ(ap::live_replay_gain_preamp(), 0);
    EXPECT_TRUE(ap::gapless_enabled());

    // Auto follows the processor count: four give High, three only Medium.
    EXPECT_EQ(restore(3).at(0), "🎚  Audio quality : setting=Auto, resolved=Medium");
    EXPECT_EQ(ap::resolved_quality_profile(), ap::AudioQualityProfile::Medium);
}

// Words are lower-cased but not trimmed, so "Low" is known while " low" falls back to Auto, as
// "ultra" does. Two processors make Auto resolve to Medium, a result none of the named rows has,
// so a fallback cannot pass for a match.
TEST_F(StartupSettingsTest, QualityWordsAreReadLowerCased) {
    struct Case {
        const char* stored;
        const char* line;
    };
    for (const Case& c : std::vector<Case>{{"MINIMAL", "setting=Minimal, resolved=Minimal"},
                                           {"Low", "setting=Low, resolved=Low"},
                                           {"high", "setting=High, resolved=High"},
                                           {"ultra", "setting=Auto, resolved=Medium"},
                                           {" low", "setting=Auto, resolved=Medium"}}) {
        set("audio_quality_profile", c.stored);
        EXPECT_EQ(restore(2).at(0), std::string("🎚  Audio quality : ") + c.line) << c.stored;
    }
}

// The log line shows the preamp as parsed, while the live value is clamped: "-40" is logged as
// -40.0 dB but stored as -1500. Text that is not a finite number, or has a leading blank, counts
// as 0. The two also round differently: -3.25 lies halfway and prints as -3.2, while 0.005 dB is
// half a hundredth and is stored as 1.
TEST_F(StartupSettingsTest, ReplayGainModeAndPreamp) {
    struct Case {
        const char* mode;  // nullptr: absent
        const char* preamp;
        std::uint8_t stored_mode;
        // The live preamp in hundredths of a dB: -325 for "-3.25".
        std::int32_t centi;
        const char* line;
    };
    for (const Case& c : std::vector<Case>{
             {"Album", "-3.25", 2, -325, "mode=Album, préampli=-3.2 dB"},
             {"TRACK", "abc", 1, 0, "mode=Track, préampli=+0.0 dB"},
             {"off", "inf", 0, 0, "mode=Off, préampli=+0.0 dB"},
             {nullptr, "NaN", 0, 0, "mode=Off, préampli=+0.0 dB"},
             {"", "-40", 0, -1500, "mode=Off, préampli=-40.0 dB"},
             {"album", "20", 2, 1500, "mode=Album, préampli=+20.0 dB"},
             {"album", " 1", 2, 0, "mode=Album, préampli=+0.0 dB"},
             {"track", "0.005", 1, 1, "mode=Track, préampli=+0.0 dB"},
             {"track", "-0.005", 1, -1, "mode=Track, préampli=-0.0 dB"},
         }) {
        SCOPED_TRACE(std::string(c.mode ? c.mode : "<absent>") + " / " + c.preamp);
        // Without this, a row with no mode would still find the mode of the row before it.
        pool->execute("DELETE FROM settings");
        if (c.mode) set("replay_gain_mode", c.mode);
        set("replay_gain_preamp", c.preamp);
        // Neither 0 nor 1, so a factor that was reset can be told from one left alone.
        ap::set_replay_gain_factor(0.5f);
        EXPECT_EQ(restore().at(1), std::string("🔊 Replay Gain : ") + c.line);
        EXPECT_EQ(ap::live_replay_gain_mode(), c.stored_mode);
        EXPECT_EQ(ap::live_replay_gain_preamp(), c.centi);
        // Only the Off mode resets the live factor.
        EXPECT_EQ(ap::replay_gain_factor(), c.stored_mode == 0 ? 1.0f : 0.5f);
    }
    // The table still holds the last row. This reader hands back the stored texts untouched, with
    // no parsing, rounding or clamping.
    auto [mode, preamp] = ap::read_replay_gain_settings(repository::stored_setting_lookup(*pool));
    EXPECT_EQ(mode, "track");
    EXPECT_EQ(preamp, "-0.005");
}

// The comparison is exact: "False" leaves gapless on, although the quality and mode words are
// accepted in any case. An empty value leaves it on too.
TEST_F(StartupSettingsTest, OnlyFalseTurnsGaplessOff) {
    for (const char* value : {"False", "0", "no", ""}) {
        set("gapless", value);
        LogCapture log;
        ap::restore_audio_settings(repository::stored_setting_lookup(*pool), 8);
        EXPECT_TRUE(ap::gapless_enabled()) << value;
        EXPECT_TRUE(log.contains("🔗 Lecture sans blanc (gapless) : ON"));
    }
    set("gapless", "false");
    LogCapture log;
    ap::restore_audio_settings(repository::stored_setting_lookup(*pool), 8);
    EXPECT_FALSE(ap::gapless_enabled());
    EXPECT_TRUE(log.contains("🔗 Lecture sans blanc (gapless) : OFF"));
}

TEST_F(StartupSettingsTest, FailedReadsCountAsAbsent) {
    // From here each lookup runs into a query error, yet the restore has to finish and log the
    // same lines as for an empty table.
    pool->execute("DROP TABLE settings");
    ap::set_gapless_enabled(false);
    EXPECT_EQ(restore(4), (std::vector<std::string>{"🎚  Audio quality : setting=Auto, resolved=High",
                                                    "🔊 Replay Gain : mode=Off, préampli=+0.0 dB"}));
    EXPECT_TRUE(ap::gapless_enabled());
    // Two empty optionals, not empty strings: the caller sees a failed read just as it sees a
    // missing key.
    EXPECT_EQ(ap::read_replay_gain_settings(repository::stored_setting_lookup(*pool)), std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
}

TEST_F(StartupSettingsTest, PlayerTakesTheConfigurationFile) {
    // Lies under the HOME that the fixture's constructor has set.
    const fs::path file = dir / ".tavrelo" / "config.json";
    struct Case {
        const char* content;  // nullptr: no file
        int volume;
        std::optional<std::string> device;
    };
    // Volumes above 100 are cut to 100, as 255 and 150 show. A missing file and text that is not
    // JSON both give 50 and no device.
    for (const Case& c : std::vector<Case>{{nullptr, 50, std::nullopt},
                                           {R"({"volume_initial":255,"device_default":"hw:2,0"})", 100, "hw:2,0"},
                                           {R"({"volume_initial":150})", 100, std::nullopt},
                                           {R"({"volume_initial":7})", 7, std::nullopt},
                                           {"garbage", 50, std::nullopt}}) {
        SCOPED_TRACE(c.content ? c.content : "<none>");
        // Clears the file of the previous row; removing a path that does not exist is no error
        // here.
        fs::remove(file);
        if (c.content) {
            fs::create_directories(file.parent_path());
            // The temporary stream closes at the end of this statement, so the text is written
            // before the player reads it.
            std::ofstream(file) << c.content;
        }
        ap::SharedPlayerFlags player = ap::init_audio_player();
        EXPECT_EQ(player->volume.load(), c.volume);
        EXPECT_EQ(ap::copy_device_name(*player), c.device);
    }
    // A file that cannot be opened: the player as built.
    fs::remove(file);
    // A directory in the file's place exists but cannot be read as a file. That differs from a
    // missing file: the player keeps its built-in volume of 80 and does not get the 50 of the
    // first row.
    fs::create_directories(file);
    ap::SharedPlayerFlags player = ap::init_audio_player();
    EXPECT_EQ(player->volume.load(), 80);
    EXPECT_EQ(ap::copy_device_name(*player), std::nullopt);
}

TEST(StartupDriver, StartLogsTheAudioSettings) {
    TempDir home;
    fs::create_directories(home / ".tavrelo");
    std::ofstream(home / ".tavrelo" / "config.json") << R"({"volume_initial":70})";
    // The child process gets its own HOME and data directory, so neither the user's settings nor
    // the live values of this test process can reach it.
    auto r = run_process({built_program("tavrelo_invoke").string(), "get_all_settings", "{}"},
                         {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Log lines go to the error stream, which is why the output can be compared as a whole.
    EXPECT_EQ(r.out, "{}\n");  // a fresh database: no setting yet
    EXPECT_NE(r.err.find("🔊 Replay Gain : mode=Off, préampli=+0.0 dB"), std::string::npos) << r.err;
    // Stops before the resolved profile, since Auto depends on the processors of the machine
    // running the test.
    EXPECT_NE(r.err.find("🎚  Audio quality : setting=Auto, resolved="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("🔗 Lecture sans blanc (gapless) : ON"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavrelo::test
