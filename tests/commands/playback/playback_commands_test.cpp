// The playback commands through the real dispatch: a migrated database, a
// real runtime, the one local player on an ALSA configuration of the test's
// own, and the events as the back end sends them.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_handle.hpp"
#include "commands/audio/audio_command.hpp"
#include "commands/handler.hpp"
#include "commands/playback/player_command.hpp"
#include "service/playback/playback_service.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/decoder_support.hpp"
#include "core/audio_player/event_capture.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/renderer_control.hpp"
#include "core/podcast/download_registry.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "core/radio/live_radio.hpp"
#include "core/remote/prepared_remote.hpp"
#include "service/remote/resolve_remote.hpp"
#include "entity/record/json_parse.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/task/runtime.hpp"
#include "platform/system_info.hpp"
#include "support/alsa_config.hpp"
#include "support/own_player.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "helper/xml/document.hpp"
#include "support/test_support.hpp"
#include "core/radio/radio_switch.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/network_player_switch.hpp"
#include "core/network_player/network_players.hpp"
#include "core/network_player/renderer_lock.hpp"
#include "support/declared_answer.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace ap = core::audio_player;
namespace np = core::network_player;
using namespace std::chrono_literals;

// The play thread may outlive a test: the handle and its sink live as long
// as the process.
EventCapture& events() {
    // Built at the first call and shared by all the tests of the process, so a test has to clear
    // it before the stretch whose events it counts.
    static auto sink = std::make_shared<EventCapture>();
    return *sink;
}

// Each "file" device writes what is played to a raw file and passes it on to a clock device that
// sets the pace: speed 1 is real time, speed 4 is faster. Tests pick "Slow DAC" when a track must
// still be playing when the next command arrives. Two devices share the description "Test DAC" on
// purpose, for the listing test.
const char* kAlsa = R"(
pcm.dac_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 4 }
pcm.dac { type file slave.pcm "dac_clk" file "@DIR@/dac.raw" format "raw" hint { show on description "Test DAC" } }
pcm.dac2 { type file slave.pcm "dac_clk" file "@DIR@/dac2.raw" format "raw" hint { show on description "Test DAC" } }
pcm.slow_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 1 }
pcm.slow { type file slave.pcm "slow_clk" file "@DIR@/slow.raw" format "raw" hint { show on description "Slow DAC" } }
pcm.!default { type file slave.pcm "dac_clk" file "@DIR@/sys.raw" format "raw" hint { show on description "Système" } }
)";

// Members are built in the order they are declared and destroyed in reverse. The player in own_
// therefore comes first and outlives the rest, the folder exists before the files placed in it,
// and the runtime stands before the handle that points to it.
class PlaybackCommands : public ::testing::Test {
protected:
    PlaybackCommands() : alsa_(kAlsa) {
        home = root / "home";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        // Asked for after HOME and XDG_DATA_HOME have been pointed into the temporary folder, so
        // that the data folder lands there and not in the account running the tests.
        data_dir = helper::files::app_data_dir();
        fs::create_directories(data_dir);
        db_file = data_dir / "tavrelo.db";
        // Every test works on its own copy of the migrated template, so rows written by one test
        // are not seen by the next.
        fs::copy_file(migrated_database_template(), db_file);
        pool_ = open_test_pool(db_file);
        helper::task::set_current_runtime(&runtime_);
        // The deleter does nothing because the static in events() owns the sink. Destroying the
        // handle at the end of a test must not destroy the sink, which a play thread may still
        // use.
        app_ = std::make_unique<AppHandle>(std::shared_ptr<EventCapture>(&events(), [](EventCapture*) {}), &runtime_);
        state::AppState st;
        st.db = pool_;
        app_->manage(st);
        player_->volume.store(100);
        {
            // The play thread can read the device name too, so the name is written under its own
            // mutex, held just for this block.
            std::lock_guard device_lock(player_->device_name.mutex);
            player_->device_name.name = "Test DAC";
        }
        set_app_handle(app_.get());
        events().clear();
    }
    // The order matters. stop_play still needs the handle, the database and the runtime, so it
    // goes first. The global handle pointer is cleared before the handle is destroyed, and the
    // runtime pointer is cleared once the runtime has shut down.
    ~PlaybackCommands() override {
        call("stop_play");
        ap::close_shared_output();
        set_app_handle(nullptr);
        app_.reset();
        pool_->close();
        runtime_.shutdown();
        helper::task::set_current_runtime(nullptr);
    }

    // "ok:<compact JSON>" or the error text.
    std::string call(std::string name, std::string_view args_json = "{}") {
        // The promise is shared with the resolver because an answer can come after the wait below
        // has given up. The resolver's copy then keeps the promise alive although this function
        // has returned.
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto answer = promise->get_future();
        commands::CommandCall c;
        // A copy, since name is moved into the call on the next line and is needed again at the
        // end to turn the answer into text.
        const std::string command = name;
        c.name = std::move(name);
        c.args = entity::record::parse_json_args(args_json);
        c.resolver = [promise](commands::Answer a) { promise->set_value(std::move(a)); };
        // An unknown command and a missing answer come back as marker texts instead of exceptions,
        // so a failed comparison prints what happened.
        if (!commands::invoke_dispatch(*app_, std::move(c))) return "<not found>";
        if (answer.wait_for(60s) != std::future_status::ready) return "<no answer>";
        commands::Answer a = answer.get();
        return declared_answer_text(command, a);
    }
    std::string play(const std::string& path) {
        return call("play_file", boost::json::serialize(boost::json::object{{"path", path}}));
    }
    // Reads and writes go through the database file, not through the pool the commands use, so a
    // check sees what was really stored. Query results end with a newline, which the expected
    // texts include.
    std::string sql(std::string_view statement) const { return sqlite_cli(db_file, statement); }
    // config.json as an independent JSON reader sees it.
    std::string saved_config() const {
        // The device goes through json.dumps so that null and a name stay distinct: the result
        // reads 100 null or 7 "USB DAC", with the quotes.
        auto r = run_process({"/usr/bin/python3", "-c",
                              "import json,sys; c=json.load(open(sys.argv[1])); "
                              "print(c['volume_initial'], json.dumps(c['device_default']))",
                              (home / ".tavrelo" / "config.json").string()});
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    bool ended(const std::string& path) {
        // The event's payload is a JSON string, hence the added quotes around the path. Naming the
        // path keeps the end of some other track from satisfying the wait.
        return eventually([&] { return events().count("playback-ended", "\"" + path + "\"") > 0; }, 20s);
    }
    std::string audio(const char* name, double seconds = 0.5) {
        auto path = alsa_.path(name).string();
        make_audio(path, "-c:a flac -sample_fmt s16", seconds, 44100);
        return path;
    }

    // Much is timed in these tests, so the shared output's idle release and reopen interval are
    // set to fractions of a second.
    OwnPlayer own_{{.shared_idle_release = 300ms, .shared_reopen_interval = 20ms}};
    TempDir root;
    fs::path home, data_dir, db_file;
    AlsaConfig alsa_;
    helper::task::Runtime runtime_{2, 2};
    std::shared_ptr<helper::database::Pool> pool_;
    std::unique_ptr<AppHandle> app_;
    ap::SharedPlayerFlags player_ = own_.flags();
};

TEST_F(PlaybackCommands, PlayFileEmitsInOrderAndASecondRequestReplacesThePlayingTrack) {
    const auto path = audio("a.flac", 0.3);
    EXPECT_EQ(play(path), "ok:null");
    ASSERT_TRUE(ended(path));
    // The exact list is compared, so an extra, missing or swapped event fails.
    // "playback-preparing" stands on both sides of the pipeline event, and the next check fixes
    // the payload of the first one as true.
    EXPECT_EQ(events().names(), (std::vector<std::string>{"playback-preparing", "playback-pipeline",
                                                          "playback-preparing", "playback-ended"}));
    EXPECT_EQ(events().copy().front().second, "true");

    // Now on the slow device, so the track is still playing when the
    // commands arrive.
    EXPECT_EQ(call("set_device", R"({"deviceName": "Slow DAC"})"), "ok:null");
    const auto longer = audio("b.flac", 5.0);
    call("stop_play");
    // Cleared after the stop, so that the event counts below belong to the two plays that follow
    // and to nothing earlier.
    events().clear();
    ASSERT_EQ(play(longer), "ok:null");
    ASSERT_TRUE(eventually([&] { return events().count("playback-pipeline") == 1; }));
    // A second request while it plays, without a stop first: the new track
    // plays, it is not a pause of the old one.
    const auto other = audio("c.flac", 5.0);
    EXPECT_EQ(play(other), "ok:null");
    ASSERT_TRUE(eventually([&] { return events().count("playback-pipeline") == 2; }));
    EXPECT_FALSE(player_->paused.load());
    EXPECT_EQ(events().count("playback-ended"), 0);
    EXPECT_TRUE(eventually([&] {
        // get_progress answers a pair of position and duration; substr(3) drops the "ok:" prefix.
        // A position beyond 0.2 shows that the replacing track really moves on.
        auto progress = boost::json::parse(call("get_progress").substr(3)).as_array();
        return progress.size() == 2 && progress[0].as_double() > 0.2;
    }));
    EXPECT_EQ(call("pause_play"), "ok:null");
    EXPECT_TRUE(player_->paused.load());
    EXPECT_EQ(call("pause_play"), "ok:null");
    EXPECT_FALSE(player_->paused.load());
    // A negative position is accepted without an error. What is checked afterwards is the second
    // number, the duration, which must still be that of the five-second track.
    EXPECT_EQ(call("seek_to", R"({"position": -3})"), "ok:null");
    EXPECT_TRUE(eventually([&] {
        auto progress = boost::json::parse(call("get_progress").substr(3)).as_array();
        return progress.size() == 2 && progress[1].as_double() > 4.9;
    }));
    EXPECT_EQ(call("stop_play"), "ok:null");
    // Read without waiting: by the time stop_play answers, both flags must already be down. The
    // position is back at zero as well.
    EXPECT_FALSE(player_->playing.load());
    EXPECT_FALSE(player_->running.load());
    auto after = boost::json::parse(call("get_progress").substr(3)).as_array();
    EXPECT_EQ(after.at(0).as_double(), 0.0);
}

// The samples between the first and the last one that is not silence.
std::vector<float> sounding(const std::vector<float>& all) {
    auto first = std::find_if(all.begin(), all.end(), [](float w) { return w != 0.0F; });
    // base() of the reverse iterator points one past the last sounding sample, so the pair forms a
    // half-open range. For 0, 0, .5, 0, .2, 0 the result is .5, 0, .2: outer silence goes, inner
    // zeros stay, so a gap would show. With silence alone, first is the end and last the
    // beginning, which the test below turns into an empty result.
    auto last = std::find_if(all.rbegin(), all.rend(), [](float w) { return w != 0.0F; }).base();
    if (first >= last) return {};
    return {first, last};
}

TEST_F(PlaybackCommands, TwoAnnouncedTracksPlayAsOneWithoutAGap) {
    const auto whole = alsa_.path("whole.wav").string(), a = alsa_.path("a.wav").string(),
               b = alsa_.path("b.wav").string();
    // Two seconds at 44100 Hz are 88200 frames, with a different tone in each channel so that
    // swapped channels would show too.
    auto made = run_process({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", whole, "synth", "2.0", "sine", "440",
                             "sine", "660", "gain", "-6"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Cut off any frame boundary of the codecs.
    for (auto [out, trim] : {std::pair{a, std::string("0s 44117s")}, std::pair{b, std::string("44117s")}}) {
        // The "s" suffix counts in samples: the first part takes frames 0 to 44116 and the second
        // the remaining 44083, so that put end to end they give the whole again.
        auto r = run_process({"/bin/sh", "-c", "sox " + shell_quote(whole) + " " + shell_quote(out) + " trim " + trim});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // Announced first: on a loaded machine the first half could end before
    // a later announcement arrives.
    // On the real-time device, so the next track has a whole second to be
    // prepared even on a loaded machine.
    ASSERT_EQ(call("set_device", R"({"deviceName": "Slow DAC"})"), "ok:null");
    ASSERT_EQ(call("set_next_track", boost::json::serialize(boost::json::object{{"path", b}})), "ok:null");
    ASSERT_EQ(play(a), "ok:null");
    ASSERT_TRUE(ended(b));
    EXPECT_EQ(events().count("track-advanced", "\"" + b + "\""), 1);
    ASSERT_TRUE(eventually([&] { return !player_->running.load(); }));
    // The output is closed before the capture is read, and only after the player has stopped
    // running, so that the file holds everything that was played.
    ap::close_shared_output();
    auto bytes = alsa_.capture("slow.raw");
    // The device takes 32-bit little-endian floats, so the raw bytes are copied straight into a
    // float array.
    std::vector<float> captured(bytes.size() / sizeof(float));
    std::memcpy(captured.data(), bytes.data(), captured.size() * sizeof(float));
    auto reference = ffmpeg_float_decode(whole);
    for (float& x : reference) x *= 0.98F;  // the shared output's headroom
    // Exact equality, sample by sample. A single frame dropped, repeated or filled with silence at
    // the join shifts or alters the rest and fails, and so does any change of level between the
    // parts.
    EXPECT_EQ(sounding(captured), sounding(reference));
}

TEST_F(PlaybackCommands, ProgressSubtractsTheAirPlayBacklogAndPauseKeepsTheRadioClock) {
    ap::store_seconds(player_->position, 1.5);
    ap::store_seconds(player_->duration, 10.0);
    {
        auto& air = core::network_player::airplay::airplay_session_slot();
        std::lock_guard lock(air.mutex);
        // An empty session is enough to make the backlog count. The lock lives in this block
        // alone, so it is released before get_progress runs.
        air.entry.emplace();
    }
    // At 44100 samples a second, 88200 buffered samples are 2 s not yet heard. 1.5 - 2 would be
    // negative and is answered as 0.0. With 22050 samples, half a second, 1.5 becomes 1.0. The
    // duration is not touched.
    core::network_player::airplay::airplay_buffered_samples().store(88200);
    EXPECT_EQ(call("get_progress"), "ok:[0.0,10.0]");
    core::network_player::airplay::airplay_buffered_samples().store(22050);
    EXPECT_EQ(call("get_progress"), "ok:[1.0,10.0]");
    {
        auto& air = core::network_player::airplay::airplay_session_slot();
        std::lock_guard lock(air.mutex);
        air.entry.reset();
    }
    // Session and counter belong to the whole process, so both are put back before the radio part
    // and before later tests.
    core::network_player::airplay::airplay_buffered_samples().store(0);

    auto session = std::make_shared<core::radio::LiveRadioSession>();
    {
        std::lock_guard lock(core::radio::live_radio_slot().mutex);
        core::radio::live_radio_slot().session = session;
    }
    // The same command both pauses and resumes. The first call must note when the pause began; the
    // second must clear that moment and add the elapsed time to the total.
    call("pause_play");
    ASSERT_TRUE(session->paused_since().has_value());
    const auto started = *session->paused_since();
    call("pause_play");
    EXPECT_FALSE(session->paused_since().has_value());
    EXPECT_GT(session->paused_total().count(), 0);
    const auto total = session->paused_total();
    session->note_paused(false, started);  // a resume without a pause start changes nothing
    EXPECT_EQ(session->paused_total(), total);
    // Any stop ends the station.
    call("stop_play");
    // This lock is held to the end of the test body. It is released before the fixture's
    // destructor calls stop_play.
    std::lock_guard lock(core::radio::live_radio_slot().mutex);
    EXPECT_EQ(core::radio::live_radio_slot().session, nullptr);
}

TEST_F(PlaybackCommands, VolumeAndDeviceAreSavedAndBadArgumentsChangeNothing) {
    // 150 fits the argument's type, u8, and is lowered to 100. 300 in the list below does not fit
    // and is refused before anything is changed. The two limits are separate, so the answers
    // differ.
    EXPECT_EQ(call("set_volume", R"({"volume": 150})"), "ok:null");
    EXPECT_EQ(player_->volume.load(), 100);
    EXPECT_EQ(saved_config(), "100 null");
    EXPECT_EQ(call("set_volume", R"({"volume": 7})"), "ok:null");
    // Too large, negative, fractional, text and missing: each must leave the 7 set just before,
    // which is checked after every case and not just at the end.
    for (const char* bad : {R"({"volume": 300})", R"({"volume": -1})", R"({"volume": 12.5})", R"({"volume": "7"})",
                            "{}"}) {
        EXPECT_NE(call("set_volume", bad), "ok:null") << bad;
        EXPECT_EQ(player_->volume.load(), 7) << bad;
    }
    EXPECT_EQ(call("set_volume", R"({"volume": 12.5})"),
              "invalid args `volume` for command `set_volume`: invalid type: floating point `12.5`, expected u8");
    // No device of that name exists in the test's ALSA setup. The choice is saved all the same, so
    // a name need not match a present device to be kept. The number in the next call is refused
    // and leaves the saved name alone.
    EXPECT_EQ(call("set_device", R"({"deviceName": "USB DAC"})"), "ok:null");
    EXPECT_NE(call("set_device", R"({"deviceName": 5})"), "ok:null");
    EXPECT_EQ(saved_config(), "7 \"USB DAC\"");
    // Mute is a volume of 0 and is saved like one: the configuration reads 0 afterwards, without
    // the earlier 7.
    EXPECT_EQ(call("mute"), "ok:null");
    EXPECT_EQ(call("get_volume"), "ok:0");
    EXPECT_EQ(call("set_device", R"({"deviceName": null})"), "ok:null");
    EXPECT_EQ(saved_config(), "0 null");

    // A new start begins with what was saved.
    call("set_volume", R"({"volume": 42})");
    call("set_device", R"({"deviceName": "Test DAC"})");
    // A separate process with the same HOME and data folder has nothing but the saved file to
    // learn the 42 from.
    auto r = run_process({built_program("tavrelo_invoke").string(), "get_volume", "{}"},
                         {{"HOME", home.string()}, {"XDG_DATA_HOME", (root / "data").string()}});
    EXPECT_EQ(r.out, "42\n") << r.err;

    // Overlapping changes keep each other.
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 20; ++i) {
        // Odd calls set the volume and even ones the device, all in one configuration file. If two
        // calls read the file, changed their own field and wrote it back at once, one change could
        // be lost. The values are the same each time, so the expected end does not depend on which
        // call comes last.
        calls.push_back(std::async(std::launch::async, [this, i] {
            return i % 2 ? call("set_volume", R"({"volume": 33})") : call("set_device", R"({"deviceName": "Z"})");
        }));
    }
    for (auto& c : calls) EXPECT_EQ(c.get(), "ok:null");
    EXPECT_EQ(saved_config(), "33 \"Z\"");
}

TEST_F(PlaybackCommands, DevicesAreListedOnceUnderTheNameTheOutputFinds) {
    auto answer = call("get_devices");
    ASSERT_EQ(answer.rfind("ok:", 0), 0u) << answer;
    auto names = boost::json::parse(answer.substr(3)).as_array();
    int test_dac = 0;
    for (auto& n : names) {
        // The two devices described as "Test DAC" must appear as one entry, with no variant that
        // has something in brackets after the name.
        EXPECT_NE(std::string(n.as_string()).rfind("Test DAC (", 0), 0u) << n;
        if (n.as_string() == "Test DAC") ++test_dac;
    }
    EXPECT_EQ(test_dac, 1);
    // The chosen name is the one the output plays on.
    call("set_device", R"({"deviceName": "Test DAC"})");
    const auto path = audio("c.flac", 0.2);
    play(path);
    ASSERT_TRUE(ended(path));
    auto pipeline = events().last("playback-pipeline");
    ASSERT_TRUE(pipeline.has_value());
    // Ties the listing to the playback: the name offered to the listener is the one the opened
    // output reports.
    EXPECT_EQ(pipeline->at("device_name").as_string(), "Test DAC");
}

TEST_F(PlaybackCommands, PreferencesAreStoredCanonicallyAndReachTheEngine) {
    // Each row gives the arguments, the answer, the two stored texts and the engine's value in
    // hundredths of a decibel, so 2.5 becomes 250. Empty and "none" both turn into "off". 20 and
    // -40 are limited to 15 and -15. 1e40, beyond the range of a 32-bit float, ends at 0 and not
    // at the upper limit.
    struct Case {
        const char* args;
        const char* answer;
        const char* stored;
        std::int32_t centi;
    } cases[] = {
        {R"({"mode": "Album", "preampDb": 2.5})", R"(ok:{"mode":"album","preamp_db":2.5})", "album|2.5", 250},
        {R"({"mode": "", "preampDb": 20})", R"(ok:{"mode":"off","preamp_db":15.0})", "off|15", 1500},
        {R"({"mode": "none", "preampDb": -40})", R"(ok:{"mode":"off","preamp_db":-15.0})", "off|-15", -1500},
        {R"({"mode": "TRACK", "preampDb": 1e40})", R"(ok:{"mode":"track","preamp_db":0.0})", "track|0", 0},
        {R"({"mode": "track", "preampDb": -3})", R"(ok:{"mode":"track","preamp_db":-3.0})", "track|-3", -300},
    };
    LogCapture log;
    for (const auto& c : cases) {
        EXPECT_EQ(call("set_replay_gain_settings", c.args), c.answer) << c.args;
        // Both settings are read as one text, mode|gain. A whole number is stored without its
        // fraction, "15", although the answer says 15.0.
        EXPECT_EQ(sql("SELECT (SELECT value FROM settings WHERE key='replay_gain_mode') || '|' || "
                      "(SELECT value FROM settings WHERE key='replay_gain_preamp')"),
                  std::string(c.stored) + "\n");
        EXPECT_EQ(ap::live_replay_gain_preamp(), c.centi) << c.args;
    }
    EXPECT_EQ(ap::live_replay_gain_mode(), 1);
    auto messages = log.messages("tavrelo_lib::commands::audio::audio_command");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "🔊 Replay Gain updated : mode=Album, préampli=+2.5 dB");
    EXPECT_EQ(messages.back(), "🔊 Replay Gain updated : mode=Track, préampli=-3.0 dB");
    call("set_replay_gain_settings", R"({"mode": "off", "preampDb": 0})");
    // With the mode off the factor must be exactly 1, so that samples pass unchanged; hence no
    // tolerance.
    EXPECT_EQ(ap::replay_gain_factor(), 1.0F);

    // Text that is no number reads as 0.0. The 20 written next comes back as 20.0: the limit of 15
    // is applied when a value is set through the command, not when it is read.
    sql("UPDATE settings SET value = 'abc' WHERE key = 'replay_gain_preamp'");
    EXPECT_EQ(call("get_replay_gain_settings"), R"(ok:{"mode":"off","preamp_db":0.0})");
    sql("UPDATE settings SET value = '20' WHERE key = 'replay_gain_preamp'");
    EXPECT_EQ(call("get_replay_gain_settings"), R"(ok:{"mode":"off","preamp_db":20.0})");

    // The processor count is forced so that "auto" resolves alike on every machine: eight give
    // high, two give medium further down.
    platform::set_logical_processors_for_tests(8);
    EXPECT_EQ(call("get_audio_quality_status"),
              R"(ok:{"setting":"auto","resolved":"high","virt_kind":null,"cpu_cores":8})");
    EXPECT_EQ(call("set_audio_quality_setting", R"({"value": "MEDIUM"})"),
              R"(ok:{"setting":"medium","resolved":"medium","virt_kind":null,"cpu_cores":8})");
    EXPECT_EQ(ap::resolved_quality_profile(), ap::AudioQualityProfile::Medium);
    // An unknown word is stored as "auto" and answered that way, in place of the "medium" chosen
    // just before.
    EXPECT_EQ(call("set_audio_quality_setting", R"({"value": "ultra"})"),
              R"(ok:{"setting":"auto","resolved":"high","virt_kind":null,"cpu_cores":8})");
    EXPECT_EQ(sql("SELECT value FROM settings WHERE key='audio_quality_profile'"), "auto\n");
    platform::set_logical_processors_for_tests(2);
    EXPECT_EQ(call("get_audio_quality_status"),
              R"(ok:{"setting":"auto","resolved":"medium","virt_kind":null,"cpu_cores":2})");
    EXPECT_EQ(ap::resolved_quality_profile(), ap::AudioQualityProfile::High);  // the getter writes nothing
    // The forced count holds for the whole process and would otherwise decide the profile in later
    // tests.
    platform::set_logical_processors_for_tests(std::nullopt);

    EXPECT_EQ(call("set_gapless", R"({"enabled": false})"), "ok:null");
    EXPECT_FALSE(ap::gapless_enabled());
    EXPECT_EQ(call("set_gapless", R"({"enabled": true})"), "ok:null");
    EXPECT_EQ(call("playback_speed"), "ok:1.0");
    EXPECT_EQ(call("log_player_event", R"({"message": "trou de 12 ms"})"), "ok:null");
    EXPECT_EQ(log.messages().back(), "🎛  Interface : trou de 12 ms");
}

TEST_F(PlaybackCommands, NextTrackChangesOnlyWhenThePathDoes) {
    LogCapture log;
    // The counter is not reset between tests, so every check is relative to this start. Clearing
    // when nothing is announced must not raise it.
    const auto before = ap::preload_generation();
    EXPECT_EQ(call("set_next_track", R"({"path": null})"), "ok:null");
    EXPECT_EQ(ap::preload_generation(), before);
    EXPECT_EQ(call("set_next_track", R"({"path": "/music/a.flac"})"), "ok:null");
    // The doubled slash names the same file, so this call must not count as a new announcement. A
    // needless step would discard work already done for the next track. The total stays at one,
    // and the remote path and the clearing then make three.
    EXPECT_EQ(call("set_next_track", R"({"path": "/music//a.flac"})"), "ok:null");
    EXPECT_EQ(ap::preload_generation(), before + 1);
    // A media-server track that cannot be prepared is announced all the same.
    EXPECT_EQ(call("set_next_track", R"({"path": "remote://77/song"})"), "ok:null");
    EXPECT_EQ(ap::announced_next_track()->path, "remote://77/song");
    // A missing path means the same as null: no next track.
    EXPECT_EQ(call("set_next_track", "{}"), "ok:null");
    EXPECT_FALSE(ap::announced_next_track().has_value());
    EXPECT_EQ(ap::preload_generation(), before + 3);
    auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "☁️  Morceau suivant indisponible : serveur supprimé"),
              messages.end());
    EXPECT_EQ(log.messages("tavrelo_lib::core::audio_player::preload").back(), "⏭  Plus de piste suivante annoncée");
}

TEST_F(PlaybackCommands, EpisodesAndRemoteTracksReportTheirFailures) {
    const fs::path podcasts = data_dir / "podcasts";
    fs::create_directories(podcasts);
    sql("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 1, 'http://127.0.0.1/f', 'P');"
        "INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, file_path) VALUES "
        "(5, 1, 'g', 'E', 'http://127.0.0.1/e.mp3', '" + (podcasts / "e.mp3").string() + "');"
        "INSERT INTO media_servers (id, profil_id, name, url, username, enabled) VALUES "
        "(1, 1, 'On', 'http://127.0.0.1:1', 'u', 1), (2, 1, 'Off', 'http://127.0.0.1:2', 'u', 0);");
    auto& limits = service::playback::episode_wait_limits();
    // A short limit, so that the row with the stalled download ends quickly. The limits are shared
    // by the process and are put back at the end of the test.
    limits.stream_limit = 200ms;
    auto slow = std::make_shared<core::podcast::ProgressiveDownload>();
    // Some bytes have arrived, but the count does not move again and no end is set, so the play
    // can end only through the time limit.
    slow->add_written(1000);

    // One row for each reason a play can fail before any sound. The two e.mp3 rows differ in the
    // podcast switch alone. Server 9 has no row in media_servers, and server 2 has one that is
    // switched off.
    struct Case {
        std::string path;
        bool podcasts_on;
        const char* event;
        const char* error;
    } cases[] = {
        {(podcasts / "unknown.mp3").string(), true, "podcast-error", "épisode inconnu"},
        {(podcasts / "e.mp3").string(), false, "podcast-error", "podcasts désactivés dans les réglages"},
        {(podcasts / "e.mp3").string(), true, "podcast-error", "téléchargement trop lent"},
        {"remote://x", true, "server-play-error", "chemin distant invalide"},
        {"remote://9/song", true, "server-play-error", "serveur supprimé"},
        {"remote://2/song", true, "server-play-error", "serveur désactivé"},
    };
    core::podcast::register_active_download((podcasts / "e.mp3").string(), slow, (podcasts / "e.mp3.part").string());
    for (const auto& c : cases) {
        core::podcast::set_podcasts_enabled(c.podcasts_on);
        events().clear();
        // The command itself succeeds; the failure travels as an event. The complete list is
        // compared, so the page first hears that the preparation is over and then gets one error,
        // with nothing else around it.
        EXPECT_EQ(play(c.path), "ok:null") << c.path;
        EXPECT_EQ(events().copy(), (std::vector<std::pair<std::string, std::string>>{
                                       {"playback-preparing", "false"},
                                       {c.event, boost::json::serialize(boost::json::value(c.error))}}))
            << c.path;
    }
    core::podcast::unregister_active_download((podcasts / "e.mp3").string());
    EXPECT_FALSE(player_->playing.load());
    limits = {};
}

// An episode still waiting for its download when another play takes over:
// its failure is logged, but the page hears nothing of it, since it would
// give up the newer start.
TEST_F(PlaybackCommands, AnEpisodeOvertakenByANewerPlayFailsSilently) {
    const fs::path podcasts = data_dir / "podcasts";
    fs::create_directories(podcasts);
    const auto dest = (podcasts / "e.mp3").string();
    sql("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 1, 'http://127.0.0.1/f', 'P');"
        "INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, file_path) VALUES "
        "(5, 1, 'g', 'E', 'http://127.0.0.1/e.mp3', '" + dest + "');");
    auto& limits = service::playback::episode_wait_limits();
    // Long enough that the waiting play cannot run out of time by itself: it ends when the test
    // sets the error.
    limits.stream_limit = 20s;
    auto waiting = std::make_shared<core::podcast::ProgressiveDownload>();
    core::podcast::register_active_download(dest, waiting, dest + ".part");
    core::podcast::set_podcasts_enabled(true);
    events().clear();
    const auto base = service::playback::play_generation.load();
    auto first = std::async(std::launch::async, [this, dest] { return play(dest); });
    // The first play runs on another thread. The second may be sent only once the first has raised
    // the generation; otherwise the first could be the newer of the two and the test would prove
    // nothing.
    ASSERT_TRUE(eventually([&] { return service::playback::play_generation.load() == base + 1; }));
    // This address is invalid and fails at once, but it still counts as the newer play. Its own
    // error is therefore reported while the episode's is not.
    EXPECT_EQ(play("remote://x"), "ok:null");
    waiting->set_error("réseau coupé");
    EXPECT_EQ(first.get(), "ok:null");
    EXPECT_EQ(events().count("podcast-error"), 0);
    EXPECT_EQ(events().count("server-play-error"), 1);
    core::podcast::unregister_active_download(dest);
    limits = {};
}

// An episode whose download breaks off while it plays: the page is told at
// once, what is on disk plays out, then the play's error comes before its
// end.
TEST_F(PlaybackCommands, ADownloadFailingDuringPlaybackReachesThePageAsAnError) {
    const fs::path podcasts = data_dir / "podcasts";
    fs::create_directories(podcasts);
    const auto dest = (podcasts / "e.mp3").string();
    make_audio((podcasts / "whole.mp3").string(), "-c:a libmp3lame -b:a 128k", 2.0, 44100);
    const std::string whole = file_text(podcasts / "whole.mp3");
    {
        // The block closes the stream, so the half file is complete on disk before the player
        // opens it.
        std::ofstream part(dest + ".part", std::ios::binary);
        part << whole.substr(0, whole.size() / 2);
    }
    sql("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 1, 'http://127.0.0.1/f', 'P');"
        "INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, file_path) VALUES "
        "(5, 1, 'g', 'E', 'http://127.0.0.1/e.mp3', '" + dest + "');");
    auto& limits = service::playback::episode_wait_limits();
    // Two seconds at 128 kbit/s are about 32,000 bytes and half of that is on disk, well above
    // 4096, so the play starts without waiting for more.
    limits.stream_start_bytes = 4096;
    auto download = std::make_shared<core::podcast::ProgressiveDownload>();
    // These two numbers have to agree with the part file: half is written and the whole is
    // expected, which makes the episode look like a download still under way.
    download->add_written(whole.size() / 2);
    download->set_total_len(whole.size());
    core::podcast::register_active_download(dest, download, dest + ".part");
    core::podcast::set_podcasts_enabled(true);
    events().clear();
    EXPECT_EQ(play(dest), "ok:null");
    // The text after << is built only when the check fails. It then lists the events seen so far,
    // each cut to 200 characters.
    ASSERT_TRUE(eventually([&] { return player_->playing.load(); })) << [&] {
        std::string all;
        for (auto& [n, p] : events().copy()) all += n + " " + p.substr(0, 200) + "\n";
        return all;
    }();
    download->set_error("réseau coupé");
    // Told by the failure itself, not when the audio runs out.
    ASSERT_EQ(events().count("podcast-download-failed"), 1);
    const auto told = events().last("podcast-download-failed")->as_object();
    EXPECT_EQ(std::string(told.at("path").as_string()), dest);
    EXPECT_EQ(std::string(told.at("message").as_string()), "réseau coupé");
    ASSERT_TRUE(eventually([&] { return events().count("playback-error") == 1; }, 20s)) << [&] {
        std::string all;
        for (auto& [n, p] : events().copy()) all += n + " " + p.substr(0, 200) + "\n";
        return all;
    }();
    const auto error = events().last("playback-error")->as_object();
    EXPECT_EQ(std::string(error.at("path").as_string()), dest);
    EXPECT_NE(std::string(error.at("message").as_string()).find("réseau coupé"), std::string::npos) << error;
    EXPECT_TRUE(ended(dest));
    const auto names = events().names();
    // Both events are known to be present by now, so comparing their places in the list gives
    // their order.
    EXPECT_LT(std::find(names.begin(), names.end(), "playback-error"), std::find(names.begin(), names.end(), "playback-ended"));
    // Once another play began, a later failure of this download says nothing.
    service::playback::play_generation.fetch_add(1);
    download->set_error("encore coupé");
    EXPECT_EQ(events().count("podcast-download-failed"), 1);
    core::podcast::unregister_active_download(dest);
    limits = {};
}

// An episode whose server sent something else than audio (a page, a feed,
// noise under an audio type): the play fails with its reason, shown to the
// listener, and nothing is reported as playing.
TEST_F(PlaybackCommands, AnEpisodeThatIsNotAudioFailsToStartWithItsReason) {
    const fs::path podcasts = data_dir / "podcasts";
    fs::create_directories(podcasts);
    std::string noise;
    // Pseudo-random bytes from a fixed start, so every run tests the same noise. Unsigned overflow
    // wraps and is defined. The shift takes higher bits because the lowest bits of such a
    // generator repeat after a few steps.
    for (std::uint32_t i = 0, x = 7; i < 200'000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    const std::pair<const char*, std::string> cases[] = {
        {"page.mp3", "<!DOCTYPE html><html><body>" + std::string(20'000, 'p') + "</body></html>"},
        {"feed.mp3", "<?xml version=\"1.0\"?><rss><channel><title>x</title>" + std::string(20'000, ' ') + "</channel></rss>"},
        {"noise.mp3", noise},
    };
    core::podcast::set_podcasts_enabled(true);
    int id = 10;
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const auto file = (podcasts / name).string();
        std::ofstream(file, std::ios::binary) << body;
        const std::string episode = std::to_string(++id);
        // The podcast row is shared by the three cases, hence OR IGNORE from the second pass on.
        // The episode ids 11, 12 and 13 also make the guids differ.
        sql("INSERT OR IGNORE INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 1, 'http://127.0.0.1/f', 'P');"
            "INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, local_path) VALUES (" + episode +
            ", 1, 'g" + episode + "', 'E', 'http://127.0.0.1/e', '" + file + "');");
        // Stopped before the events are cleared, so that nothing the previous case still sends is
        // counted in this one.
        call("stop_play");
        events().clear();
        EXPECT_EQ(play(file), "ok:null");
        ASSERT_TRUE(eventually([&] { return events().count("playback-error") == 1; }));
        const auto error = events().last("playback-error")->as_object();
        EXPECT_EQ(std::string(error.at("path").as_string()), file);
        EXPECT_TRUE(std::string(error.at("message").as_string()).starts_with("Impossible de lire « "))
            << error.at("message");
        // An unreadable file must not leave the player marked as playing, nor announce a pipeline
        // for sound that never starts.
        EXPECT_FALSE(player_->playing.load());
        EXPECT_EQ(events().count("playback-pipeline"), 0);
    }
}

TEST_F(PlaybackCommands, EpisodeOnDiskPlaysAtItsPodcastSpeedClamped) {
    const fs::path podcasts = data_dir / "podcasts";
    fs::create_directories(podcasts);
    const auto file = (podcasts / "e.flac").string();
    make_audio(file, "-c:a flac -sample_fmt s16", 0.2, 44100);
    sql("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 1, 'http://127.0.0.1/f', 'P');"
        "INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, local_path) VALUES "
        "(5, 1, 'g', 'E', 'http://127.0.0.1/e', '" + file + "');");
    const auto plain = audio("plain.flac", 0.2);
    // A podcast's own speed comes first, held between 0.5 and 3.0: 4.0 gives 3.0 and 0.25 gives
    // 0.5. With NULL the general setting counts, and an unreadable one gives 1.0. In the last row
    // the podcast says 2.0 and the setting is still 1.5 from the row before, yet an ordinary file
    // plays at 1.0 with the speed mode off.
    struct Case {
        const char* podcast_speed;
        const char* setting;
        const char* path_kind;
        const char* speed;
        bool mode;
    } cases[] = {
        {"4.0", nullptr, "episode", "ok:3.0", true},
        {"0.25", nullptr, "episode", "ok:0.5", true},
        {"NULL", "abc", "episode", "ok:1.0", true},
        {"NULL", "1.5", "episode", "ok:1.5", true},
        {"2.0", nullptr, "plain", "ok:1.0", false},
    };
    for (const auto& c : cases) {
        // The value is pasted in without quotes, so that NULL reaches the database as a real null
        // and not as a word.
        sql(std::string("UPDATE podcasts SET playback_speed = ") + c.podcast_speed);
        if (c.setting)
            sql(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('podcast_speed', '") + c.setting +
                "')");
        const std::string path = std::string(c.path_kind) == "plain" ? plain : file;
        call("stop_play");
        events().clear();
        EXPECT_EQ(play(path), "ok:null");
        // Read directly after play answers, so the speed must be set by then, not at some later
        // point of the playback.
        EXPECT_EQ(call("playback_speed"), c.speed) << c.podcast_speed;
        EXPECT_EQ(ap::playback_preferences().speed_mode, c.mode) << c.podcast_speed;
        EXPECT_TRUE(ended(path)) << c.podcast_speed;
    }
}

TEST_F(PlaybackCommands, ANewerPlayAbandonsTheStaleRemoteDownload) {
    sql("INSERT INTO media_servers (id, profil_id, name, url, username, enabled) VALUES "
        "(1, 1, 'On', 'http://127.0.0.1:1', 'u', 1);");
    const fs::path cache = data_dir / "servers-cache" / "1";
    fs::create_directories(cache);
    // The cache files that resolution names for these tracks, still downloading.
    const auto stale_file = (cache / "a.mp3").string();
    const auto own_file = (cache / "b.mp3").string();
    const auto older_file = (cache / "z.mp3").string();
    // Three downloads, one for each part: older is left from before, stale belongs to the first
    // play and own to the second. own is registered only after the first play's sweep, because
    // that sweep would stop it as well.
    auto older = std::make_shared<core::podcast::ProgressiveDownload>();
    auto stale = std::make_shared<core::podcast::ProgressiveDownload>();
    auto own = std::make_shared<core::podcast::ProgressiveDownload>();
    core::podcast::register_active_download(older_file, older, older_file + ".part");
    core::podcast::register_active_download(stale_file, stale, stale_file + ".part");
    // Links each remote address to its cache file. The plays can then wait on the registered
    // downloads without a server behind the address.
    core::remote::register_prepared_track("remote://1/z", older_file);
    core::remote::register_prepared_track("remote://1/a", stale_file);
    // Generous, so that a play ends because of what the test does to its download and not because
    // the time is up.
    service::remote::remote_wait_limits().start_limit = 20s;

    // The first play sweeps the older download away, then waits for its own.
    const auto base = service::playback::play_generation.load();
    auto first = std::async(std::launch::async, [this] { return play("remote://1/a"); });
    ASSERT_TRUE(eventually([&] { return older->stop_requested(); }));
    EXPECT_FALSE(stale->stop_requested());
    EXPECT_EQ(service::playback::play_generation.load(), base + 1);
    // A second play, quick after it, abandons that download (not its own)
    // and is the one that counts.
    core::podcast::register_active_download(own_file, own, own_file + ".part");
    core::remote::register_prepared_track("remote://1/b", own_file);
    // The address has a doubled slash while the track was registered with a single one; both must
    // lead to the same download, or the second play would stop its own.
    auto second = std::async(std::launch::async, [this] { return play("remote://1//b"); });
    ASSERT_TRUE(eventually([&] { return stale->stop_requested(); }));
    EXPECT_FALSE(own->stop_requested());
    // A stop request merely asks. No real download runs here, so the test reports the interruption
    // in its place, and that releases the first play.
    stale->set_error("interrompu");
    EXPECT_EQ(first.get(), "ok:null");
    // The first play returned without a word, and the second is still waiting, so there must be no
    // event at all yet.
    EXPECT_TRUE(events().copy().empty());
    // b's own download fails: reported, as the newest call.
    own->set_error("réseau coupé");
    EXPECT_EQ(second.get(), "ok:null");
    EXPECT_EQ(events().copy(), (std::vector<std::pair<std::string, std::string>>{
                                   {"playback-preparing", "false"}, {"server-play-error", "\"réseau coupé\""}}));
    core::podcast::unregister_active_download(older_file);
    core::podcast::unregister_active_download(stale_file);
    core::podcast::unregister_active_download(own_file);
    // The wait limits are shared by the process and are set back to their defaults for the tests
    // that follow.
    service::remote::remote_wait_limits() = {};
}


// A renderer of the test's own: a SOAP server on 127.0.0.1 that records
// every action and answers as the test says.
class RendererRoute : public PlaybackCommands {
protected:
    RendererRoute()
        : server_([this](const SeenRequest& r, LoopbackConnection& c) { answer(r, c); }) {
        // The device is filled in by hand instead of being searched for. Both control addresses
        // lead to the test's own server, which therefore sees every action the commands send.
        np::RendererDevice device;
        device.id = "uuid:test";
        device.friendly_name = "Salon";
        device.avtransport_control_url = server_.url("/avt");
        device.rendering_control_url = server_.url("/rc");
        helper::http::ClientOptions options;
        // Shorter than the 10 s for which a stalled reply holds the connection, so a stalled
        // request ends by timing out on the client's side.
        options.request_timeout = 1500ms;
        options.connect_timeout = 1500ms;
        device.client = helper::http::HttpClient(options);
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        // The state is emptied before the device is selected. A selected device is what sends
        // play, pause, seek and volume to the renderer instead of the local player.
        slot.state = {};
        slot.state.selected = device;
    }
    // Runs before the base destructor, so the selection is already gone when that one calls
    // stop_play, and the stop goes to the local player. The preparer is dropped because the one
    // set by a test can hold references to that test's local variables.
    ~RendererRoute() override {
        np::network_play_generation().fetch_add(1);  // ends the session monitor a play started
        {
            auto& slot = np::network_player_state();
            std::lock_guard lock(slot.mutex);
            slot.state = {};
        }
        np::set_renderer_media_preparer({});
    }

    // The reply of one action: a 2xx body, or a status with a UPnP fault.
    struct Reply {
        int status = 200;
        std::string body;
        bool stall = false;
    };
    void answer(const SeenRequest& r, LoopbackConnection& c) {
        // The header reads "urn:...AVTransport:1#Play" with its quotes: cutting after the # leaves
        // Play" and pop_back removes the last quote. Without the header, find gives npos, npos + 1
        // is 0 and the text stays empty, which is why it is tested before pop_back.
        std::string action = r.headers.count("soapaction") ? r.headers.at("soapaction") : "";
        action = action.substr(action.find('#') + 1);
        if (!action.empty()) action.pop_back();
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            actions_.push_back(action);
            // Replies are used up in order, but the last one stays and serves every later request.
            // {fault, {}} thus refuses once and then accepts, while {fault} refuses for good. An
            // action without an entry gets an empty 200.
            if (auto it = replies_.find(action); it != replies_.end() && !it->second.empty()) {
                reply = it->second.front();
                if (it->second.size() > 1) it->second.erase(it->second.begin());
            }
        }
        // Answered after the lock is released, so that a stalled reply does not hold up other
        // requests or a test reading the actions.
        if (reply.stall) return c.hold(10s);
        c.respond(reply.status, reply.body, {{"Content-Type", "text/xml"}});
    }
    void reply(const std::string& action, std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        replies_[action] = std::move(replies);
    }
    static bool is_poll(const std::string& action) {
        return action == "GetTransportInfo" || action == "GetPositionInfo";
    }
    // The actions sent, without the session monitor's polls.
    std::vector<std::string> actions() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& a : actions_)
            if (!is_poll(a)) out.push_back(a);
        return out;
    }
    // The text of one argument of the n-th request (polls left out),
    // through a real parser.
    std::string argument(std::size_t n, const char* name) {
        // Polls are left out because the session monitor sends them at its own pace, which would
        // make the position of a request in the list unpredictable.
        std::vector<SeenRequest> requests;
        for (auto& r : server_.requests()) {
            const auto action = r.headers.count("soapaction") ? r.headers.at("soapaction") : "";
            if (action.find("#GetTransportInfo") == std::string::npos &&
                action.find("#GetPositionInfo") == std::string::npos)
                requests.push_back(std::move(r));
        }
        if (n >= requests.size()) return "<no request>";
        pugi::xml_document doc;
        if (helper::xml::parse_document(requests[n].body, doc)) return "<unparsable>";
        // Body is looked up without its prefix, since a sender may choose any prefix for the
        // envelope. Its first child is the action, whose arguments are plain unprefixed elements.
        // A missing argument gives an empty text.
        auto body = helper::xml::child_by_local_name(doc.document_element(), "Body");
        return body.first_child().child(name).child_value();
    }
    static Reply fault(const char* code, const char* text) {
        return {500,
                std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                            "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>") +
                    code + "</errorCode><errorDescription>" + text +
                    "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>"};
    }
    // The metadata contains markup and a bare ampersand to test the escaping on its way into the
    // request. The 42.0 is the duration that get_progress must report later.
    static np::PreparedRendererMedia media(const std::string& path) {
        return {{path, "http://127.0.0.1:9/stream/" + path}, "http://127.0.0.1:9/stream/" + path,
                "<DIDL-Lite>&</DIDL-Lite>", 42.0};
    }

    LoopbackHttpServer server_;
    std::mutex mutex_;
    std::vector<std::string> actions_;
    std::map<std::string, std::vector<Reply>> replies_;
};

TEST_F(RendererRoute, PlayRetriesARefusedAddressOnceThenPlays) {
    np::set_renderer_media_preparer([](const np::RendererDevice&, const std::string& p) { return media(p); });
    // The first attempt is refused and the second accepted, which gives the sequence below: a Stop
    // between two tries of the same address, then Play.
    reply("SetAVTransportURI", {fault("701", "Transition not available"), {}});
    LogCapture log;
    EXPECT_EQ(play("song"), "ok:null");
    EXPECT_EQ(actions(), (std::vector<std::string>{"SetAVTransportURI", "Stop", "SetAVTransportURI", "Play"}));
    auto first = server_.requests().front();
    EXPECT_EQ(first.headers.at("content-type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(first.headers.at("soapaction"), "\"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"");
    EXPECT_EQ(argument(0, "InstanceID"), "0");
    EXPECT_EQ(argument(0, "CurrentURI"), "http://127.0.0.1:9/stream/song");
    // The argument has been through one XML parse. Getting the original text back shows that it
    // was escaped exactly once.
    EXPECT_EQ(argument(0, "CurrentURIMetaData"), "<DIDL-Lite>&</DIDL-Lite>");
    EXPECT_EQ(argument(3, "Speed"), "1");
    EXPECT_EQ(events().copy(), (std::vector<std::pair<std::string, std::string>>{{"playback-preparing", "true"}}));
    EXPECT_EQ(call("get_progress"), "ok:[0.0,42.0]");
    auto messages = log.messages("tavrelo_lib::core::network_player::session");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              "📡 Nouvelle adresse refusée, arrêt puis nouvel essai : SetAVTransportURI refusé (500 Internal Server Error) : 701 Transition "
              "not available");
    EXPECT_EQ(messages[1], "📡 Lecture sur Salon : song");

    // Refused twice: the play fails with the renderer's words.
    reply("SetAVTransportURI", {fault("714", "Illegal MIME-type")});
    events().clear();
    EXPECT_EQ(play("other"), "ok:null");
    // The single fault stays in place for both tries. The command still answers ok, and the error
    // event carries the action, the HTTP status and the renderer's own code and text.
    EXPECT_EQ(events().copy(), (std::vector<std::pair<std::string, std::string>>{
                                   {"playback-preparing", "true"},
                                   {"playback-preparing", "false"},
                                   {"network-player-error", "\"SetAVTransportURI refusé (500 Internal Server Error) : 714 Illegal MIME-type\""}}));
}

TEST_F(RendererRoute, ANewerRequestSilencesTheOlderOne) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Preparing "slow" blocks until the test lets it go, which leaves room for a whole second play
    // in between. The lambda refers to the locals above it, so first.get() has to return before
    // they go out of scope.
    np::set_renderer_media_preparer([&](const np::RendererDevice&, const std::string& p) {
        if (p == "slow") {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        }
        return media(p);
    });
    auto first = std::async(std::launch::async, [this] { return play("slow"); });
    // Waits until the slow request has really begun. Only then is "fast" certain to be the newer
    // one.
    ASSERT_TRUE(eventually([&] { return events().count("playback-preparing", "true") == 1; }));
    EXPECT_EQ(play("fast"), "ok:null");
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(first.get(), "ok:null");
    // Once released, the slow request must notice that it was overtaken and send nothing: the two
    // actions recorded both belong to "fast".
    EXPECT_EQ(actions(), (std::vector<std::string>{"SetAVTransportURI", "Play"}));
    EXPECT_EQ(argument(0, "CurrentURI"), "http://127.0.0.1:9/stream/fast");
    EXPECT_EQ(events().count("network-player-error"), 0);
}

TEST_F(RendererRoute, TransportAndVolumeSpeakToTheRendererAndNeverFail) {
    // Seconds are rounded and then split: 59.5 becomes 60 and carries into the minutes, and 3725.4
    // becomes 3725, that is 1 h, 2 min and 5 s. Negative values become 0. 1e300 is limited to the
    // largest 64-bit unsigned number, 18446744073709551615, which is 5124095576030431 hours and 15
    // seconds. Hours have no upper bound and no padding.
    struct Seek {
        const char* position;
        const char* target;
    } seeks[] = {{"75", "0:01:15"},   {"3725.4", "1:02:05"}, {"59.5", "0:01:00"},
                 {"-3", "0:00:00"},   {"360000", "100:00:00"}, {"1e300", "5124095576030431:00:15"}};
    for (const auto& s : seeks) {
        // The number of requests so far is the index of the next one, so the arguments read below
        // belong to the call just made.
        const auto before = server_.request_count();
        EXPECT_EQ(call("seek_to", std::string(R"({"position": )") + s.position + "}"), "ok:null");
        EXPECT_EQ(argument(before, "Target"), s.target) << s.position;
        EXPECT_EQ(argument(before, "Unit"), "REL_TIME");
    }
    // The limits apply to the text sent. The state keeps the position as it was asked for, so
    // 1e300 is found here and -3.0 in the progress below.
    EXPECT_EQ(np::network_player_state().state.position_secs, 1e300);
    call("seek_to", R"({"position": -3})");
    EXPECT_EQ(call("get_progress"), "ok:[-3.0,0.0]");

    // A refused pause must not count as one. The first two presses fail, so each following press
    // sends Pause again; the third is accepted, and only then does the fourth send Play.
    reply("Pause", {fault("501", "Action failed"), fault("501", "Action failed"), {}});
    LogCapture log;
    call("pause_play");
    call("pause_play");
    call("pause_play");
    call("pause_play");
    auto sent = actions();
    // The seeks came earlier in the same list, so the last four entries are taken.
    EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
              (std::vector<std::string>{"Pause", "Pause", "Pause", "Play"}));
    EXPECT_EQ(log.messages("tavrelo_lib::commands::playback::playback").front(),
              "📡 Pause réseau : Pause refusé (500 Internal Server Error) : 501 Action failed");

    for (auto [level, sent_text] : {std::pair{"7", "7"}, std::pair{"150", "100"}}) {
        const auto before = server_.request_count();
        EXPECT_EQ(call("set_volume", std::string(R"({"volume": )") + level + "}"), "ok:null");
        EXPECT_EQ(argument(before, "DesiredVolume"), sent_text);
        EXPECT_EQ(argument(before, "Channel"), "Master");
    }
    EXPECT_FALSE(fs::exists(home / ".tavrelo" / "config.json"));  // nothing saved for a renderer

    // A local volume that no reply contains, so that 61 in the table shows that the renderer's
    // answer was not used.
    player_->volume.store(61);
    auto volume_reply = [](const std::string& text) {
        return Reply{200, "<s:Envelope><s:Body><u:GetVolumeResponse><CurrentVolume>" + text +
                              "</CurrentVolume></u:GetVolumeResponse></s:Body></s:Envelope>"};
    };
    // Surrounding spaces and a plus sign are accepted, and 250 is limited to 100. A negative
    // number, an empty text and "4 2" fall back to the local volume, as do an entity defined in
    // the document, a fault and a reply that never comes. The 3 MiB of leading spaces must not
    // keep the 9 after them from being read.
    struct VolumeCase {
        Reply reply;
        const char* answer;
    } volumes[] = {
        {volume_reply(" 42 "), "ok:42"}, {volume_reply("+42"), "ok:42"}, {volume_reply("250"), "ok:100"},
        {volume_reply("-5"), "ok:61"},   {volume_reply(""), "ok:61"},    {volume_reply("4 2"), "ok:61"},
        {{200, "<!DOCTYPE v [<!ENTITY n \"42\">]><CurrentVolume>&n;</CurrentVolume>"}, "ok:61"},
        {fault("402", "Invalid Args"), "ok:61"},
        {{200, std::string(3 << 20, ' ') + "<CurrentVolume>9</CurrentVolume>"}, "ok:9"},
        {{200, "", true}, "ok:61"},
    };
    for (auto& v : volumes) {
        reply("GetVolume", {v.reply});
        EXPECT_EQ(call("get_volume"), v.answer) << v.reply.body.substr(0, 60);
    }

    call("stop_play");
    EXPECT_EQ(actions().back(), "Stop");
    EXPECT_TRUE(np::network_player_state().state.stop_requested);
}

// The stop ends the session here whatever the renderer says; a stop, a
// pause or a volume it did not take fails with the control's error, so
// that the page says so.
TEST_F(RendererRoute, AnUnreachableRendererIsLoggedAndItsCommandsFail) {
    {
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        // Nothing is expected to listen on port 1 of this machine, so each command fails while
        // connecting.
        slot.state.selected->avtransport_control_url = "http://127.0.0.1:1/avt";
        slot.state.selected->rendering_control_url = "http://127.0.0.1:1/rc";
    }
    LogCapture log;
    // rfind with position 0 tests for a prefix. The text after it comes from the failed connection
    // and is not fixed here.
    EXPECT_EQ(call("stop_play").rfind("Stop : ", 0), 0u);
    EXPECT_EQ(call("pause_play").rfind("Pause : ", 0), 0u);
    EXPECT_EQ(call("set_volume", R"({"volume": 5})").rfind("SetVolume : ", 0), 0u);
    // Reading the volume does not fail like the commands around it: it falls back to the local
    // value. That is also why three log lines are expected below and not four.
    player_->volume.store(23);
    EXPECT_EQ(call("get_volume"), "ok:23");
    EXPECT_TRUE(np::network_player_state().state.stop_requested);
    auto lines = log.messages("tavrelo_lib::commands::playback::playback");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("📡 Arrêt réseau : Stop : ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("📡 Pause réseau : Pause : ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("📡 Volume réseau : SetVolume : ", 0), 0u) << lines[2];
    EXPECT_FALSE(player_->playing.load());
    // A renderer without a volume control cannot take one either.
    {
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        slot.state.selected->rendering_control_url.reset();
    }
    EXPECT_EQ(call("set_volume", R"({"volume": 5})"), "Salon ne permet pas de régler le volume");
}

TEST_F(RendererRoute, ARadioStationIsSentToTheRendererWithItsOwnAddress) {
    core::radio::set_radios_enabled(true);
    LogCapture log;
    EXPECT_EQ(call("radio_play", R"({"profilId": 1, "station": {"name": "FIP & co", "stream_url": "http://radio.test/fip?x=1&y=2", "codec": "AAC", "tags": [], "reduced_quality": false}})"),
              "ok:null");
    EXPECT_EQ(actions(), (std::vector<std::string>{"SetAVTransportURI", "Play"}));
    // The station's own address must arrive unchanged, with its ampersand intact after the request
    // has been escaped and parsed.
    EXPECT_EQ(argument(0, "CurrentURI"), "http://radio.test/fip?x=1&y=2");
    // The description is XML carried inside XML. The parse in argument() undoes the outer
    // escaping, so the title still shows &amp;, the escaping of the inner document.
    const std::string didl = argument(0, "CurrentURIMetaData");
    EXPECT_NE(didl.find("<dc:title>FIP &amp; co</dc:title>"), std::string::npos) << didl;
    EXPECT_NE(didl.find(R"(protocolInfo="http-get:*:audio/aac:*")"), std::string::npos) << didl;
    EXPECT_NE(didl.find("object.item.audioItem.audioBroadcast"), std::string::npos) << didl;
    EXPECT_EQ(events().count("playback-preparing", "true"), 1);
    EXPECT_EQ(log.messages("tavrelo_lib::core::network_player::session").back(), "📡 Radio sur Salon : FIP & co");
    // The recent-stations update runs on after the answer: wait for it.
    EXPECT_TRUE(eventually([] { return events().count("radios-recent-updated") > 0; }));
    auto& slot = np::network_player_state();
    // Taken last and held to the end of the body, after the commands that need the same state have
    // finished.
    std::lock_guard lock(slot.mutex);
    ASSERT_TRUE(slot.state.current_track);
    EXPECT_EQ(slot.state.current_track->path, "tavrelo-radio://live");
    EXPECT_TRUE(slot.state.session);
}

// The choice of output: a found player or the local one; the previous
// renderer is stopped and the choice is stored.
class OutputSelection : public RendererRoute {
protected:
    // Two players are placed in the known list as if a search had found them, one of each kind,
    // and both kinds are switched on. The renderer "Salon" from the base class stays selected and
    // is not in the list, so each test starts with a choice that can be lost.
    OutputSelection() {
        np::RendererDevice other;
        other.id = "uuid:other";
        other.friendly_name = "Cuisine";
        other.manufacturer = "Acme";
        other.model = "R1";
        other.location = "http://127.0.0.1:9/desc.xml";
        other.icon_url = "http://127.0.0.1:9/icon.png";
        other.ip = {127, 0, 0, 1};
        other.avtransport_control_url = server_.url("/other-avt");
        np::airplay::AirPlayReceiver receiver;
        receiver.id = "airplay:Chambre";
        receiver.name = "Chambre";
        receiver.model = "AudioAccessory5,1";
        receiver.address = {127, 0, 0, 3};
        auto guard = np::lock_network_player();
        np::known_network_players() = {other, receiver};
        np::NETWORK_PLAYERS_ENABLED.store(true);
        np::airplay::AIRPLAY_ENABLED.store(true);
    }
    ~OutputSelection() override {
        {
            // The list is cleared under the same lock that guards it elsewhere. The lock ends with
            // this block, before the receiver is deselected. Switches, list and selection are
            // shared by the process and would reach later tests.
            auto guard = np::lock_network_player();
            np::known_network_players().clear();
        }
        np::NETWORK_PLAYERS_ENABLED.store(false);
        np::airplay::AIRPLAY_ENABLED.store(false);
        np::airplay::select_airplay_receiver(std::nullopt);
    }
    std::string stored() {
        // Gives one key=value line for each stored setting, sorted by key, so a single text covers
        // both. Before any choice there are no rows and the text is empty, which is different from
        // rows with empty values.
        return sql("SELECT key || '=' || value FROM settings WHERE key IN ('network_player_id', "
                   "'network_player_location') ORDER BY key");
    }
};

TEST_F(OutputSelection, UnknownOrSwitchedOffPlayersChangeNothing) {
    // An id has to match as a whole and in its case: neither "uuid:OTHER" nor the beginning
    // "uuid:oth" may find "uuid:other".
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"id": "uuid:OTHER"})", "lecteur inconnu : relancez la recherche"},
        {R"({"id": ""})", "lecteur inconnu : relancez la recherche"},
        {R"({"id": "uuid:oth"})", "lecteur inconnu : relancez la recherche"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("network_player_select", c.args), c.error) << c.args;
    // Each kind has a switch of its own. The id is known in both calls, so the switch alone is the
    // reason for the refusal.
    np::NETWORK_PLAYERS_ENABLED.store(false);
    EXPECT_EQ(call("network_player_select", R"({"id": "uuid:other"})"), "lecteurs réseau désactivés dans les réglages");
    np::airplay::AIRPLAY_ENABLED.store(false);
    EXPECT_EQ(call("network_player_select", R"({"id": "airplay:Chambre"})"),
              "lecteurs réseau désactivés dans les réglages");
    EXPECT_TRUE(actions().empty()) << "nothing was stopped";
    EXPECT_EQ(stored(), "");
    // The earlier choice is still in force. Unset texts are answered as empty strings, an unset
    // icon as null and an unset address as 0.0.0.0.
    EXPECT_EQ(call("network_player_selected"), "ok:" + std::string(R"({"id":"uuid:test","name":"Salon","manufacturer":"","model":"","icon_url":null,"ip":"0.0.0.0","kind":"upnp"})"));
}

TEST_F(OutputSelection, ARendererAnAirPlayReceiverThenTheLocalOutput) {
    {
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        // Makes the old renderer look busy, so that the checks after the change show these
        // leftovers being cleared. Its track and its list of formats would be wrong for the new
        // device.
        slot.state.current_track = np::RendererTrack{"/music/a.flac", "http://h/stream/a.flac"};
        slot.state.sink_protocols = std::vector<std::string>{"http-get:*:audio/flac:*"};
    }
    const auto before = np::network_play_generation().load();
    LogCapture log;
    const std::string cuisine =
        R"({"id":"uuid:other","name":"Cuisine","manufacturer":"Acme","model":"R1","icon_url":"http://127.0.0.1:9/icon.png","ip":"127.0.0.1","kind":"upnp"})";
    EXPECT_EQ(call("network_player_select", R"({"id": "uuid:other"})"), "ok:" + cuisine);
    // Stop for the playing session, then for the handle taken out.
    EXPECT_EQ(actions(), (std::vector<std::string>{"Stop", "Stop"}));
    // At least two steps, because more than one part of the change may end running work; what
    // matters is that monitors and plays of the old session see a newer number.
    EXPECT_GE(np::network_play_generation().load(), before + 2);
    {
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        ASSERT_TRUE(slot.state.selected);
        EXPECT_EQ(slot.state.selected->id, "uuid:other");
        EXPECT_FALSE(slot.state.session);
        EXPECT_FALSE(slot.state.current_track);
        EXPECT_FALSE(slot.state.sink_protocols);
    }
    EXPECT_EQ(stored(), "network_player_id=uuid:other\nnetwork_player_location=http://127.0.0.1:9/desc.xml\n");
    EXPECT_EQ(call("network_player_selected"), "ok:" + cuisine);

    EXPECT_EQ(call("network_player_select", R"({"id": "airplay:Chambre"})"),
              R"(ok:{"id":"airplay:Chambre","name":"Chambre","manufacturer":"","model":"AudioAccessory5,1","icon_url":null,"ip":"127.0.0.3","kind":"airplay"})");
    // Choosing an AirPlay receiver has to release the UPnP renderer, so that two outputs are not
    // selected at the same time.
    EXPECT_FALSE(np::current_network_player());
    // A receiver has no description address. The location is overwritten with an empty text, so
    // that the previous renderer's address does not stay behind beside the new id.
    EXPECT_EQ(stored(), "network_player_id=airplay:Chambre\nnetwork_player_location=\n");
    EXPECT_EQ(call("network_player_selected"),
              R"(ok:{"id":"airplay:Chambre","name":"Chambre","manufacturer":"","model":"AudioAccessory5,1","icon_url":null,"ip":"127.0.0.3","kind":"airplay"})");

    EXPECT_EQ(call("network_player_select", R"({"id": null})"), "ok:null");
    EXPECT_FALSE(np::airplay::current_airplay_receiver());
    // Going back to the local player keeps both rows and empties them; they are not deleted.
    EXPECT_EQ(stored(), "network_player_id=\nnetwork_player_location=\n");
    EXPECT_EQ(call("network_player_selected"), "ok:null");
    EXPECT_EQ(log.messages("tavrelo_lib::commands::network::network_player_command"),
              (std::vector<std::string>{"📡 Sortie : Cuisine (upnp, 127.0.0.1)",
                                        "📡 Sortie : Chambre (airplay, 127.0.0.3)",
                                        "📡 Sortie : retour au lecteur local"}));
}

}  // namespace
}  // namespace tavrelo::test
