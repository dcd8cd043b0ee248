// The radio playback commands through the real dispatch: an ICY station of
// the test's own, the one local player on the test's ALSA device, a migrated
// database for the titles heard, and the events as the back end sends them.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <functional>
#include <algorithm>

#include "app/app_handle.hpp"
#include "commands/handler.hpp"
#include "commands/online/radio_command.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/decoder_support.hpp"
#include "core/audio_player/event_capture.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/radio/live_radio.hpp"
#include "core/radio/radio_switch.hpp"
#include "entity/record/json_parse.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/byte_source.hpp"
#include "helper/string/md5.hpp"
#include "helper/task/runtime.hpp"
#include "service/radio/radio_service.hpp"
#include "support/alsa_config.hpp"
#include "support/own_player.hpp"
#include "support/icecast_server.hpp"
#include "support/loopback_http_server.hpp"
#include "support/nginx_server.hpp"
#include "support/test_support.hpp"
#include "support/tone_tenths.hpp"
#include "support/declared_answer.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The function-local static makes this one sink live for the whole process, so events from one
// test would still be there in the next; the fixture's constructor clears it. Callers get a
// reference and never own it.
EventCapture& radio_events() {
    static auto sink = std::make_shared<EventCapture>();
    return *sink;
}

// The "Test DAC" device accepts a single shape, 44,100 Hz stereo in 32-bit floats, and the tests'
// arithmetic rests on it: one second in dac.raw is 44,100 * 2 floats. The default device writes to
// sys.raw instead, so sound sent to the wrong device does not show up in the capture the tests
// read. Changing the rate, format or channels here means changing dac_samples and the second
// counts too.
const char* kRadioAlsa = R"(
pcm.dac_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 1 }
pcm.dac { type file slave.pcm "dac_clk" file "@DIR@/dac.raw" format "raw" truncate false hint { show on description "Test DAC" } }
pcm.!default { type file slave.pcm "dac_clk" file "@DIR@/sys.raw" format "raw" hint { show on description "Système" } }
)";

// Member order matters here. own_ is declared first and so destroyed last, after player_, which is
// taken from it; runtime_ comes before app_, which holds a pointer to it; root comes before alsa_
// and the paths beneath it. The fixture also sets process-wide state (environment, current
// runtime, app handle, radio switch), so tests of this class cannot run side by side in one
// process.
class RadioCommands : public ::testing::Test {
protected:
    // HOME and XDG_DATA_HOME are set before app_data_dir is asked for its path, so the database is
    // created under the temporary root and not in the real user's folder. The copied template has
    // to be in place before the pool opens it.
    RadioCommands() : alsa_(kRadioAlsa) {
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        fs::create_directories(root / "home");
        data_dir = helper::files::app_data_dir();
        fs::create_directories(data_dir);
        db_file = data_dir / "tavrelo.db";
        fs::copy_file(migrated_database_template(), db_file);
        pool_ = open_test_pool(db_file);
        helper::task::set_current_runtime(&runtime_);
        // The shared_ptr has a deleter that does nothing because the sink belongs to the static in
        // radio_events. With the default deleter, destroying app_ would free an object that the
        // static still owns.
        app_ = std::make_unique<AppHandle>(std::shared_ptr<EventCapture>(&radio_events(), [](EventCapture*) {}),
                                           &runtime_);
        state::AppState st;
        st.db = pool_;
        app_->manage(st);
        player_->volume.store(100);
        {
            // The name is a plain string guarded by its own mutex, so it is written under the
            // lock. It must match the hint description of pcm.dac in kRadioAlsa.
            std::lock_guard device_lock(player_->device_name.mutex);
            player_->device_name.name = "Test DAC";
        }
        // The handle is published only once the state with the database pool is managed, so code
        // that reaches it through the global finds that state.
        set_app_handle(app_.get());
        radio_events().clear();
        core::radio::set_radios_enabled(true);
    }
    // The order matters. radio_stop goes through the dispatch, so it needs app_ and runtime_
    // alive; the global handle is cleared before app_ is destroyed, so it never points to a dead
    // object; the runtime is shut down before the current-runtime pointer is cleared and the
    // member goes away.
    ~RadioCommands() override {
        call("radio_stop");
        // RefusalsAndEarlyFailures lowers this process-wide timeout to 300 ms. Putting 20 s back
        // here keeps later tests from giving up on a slow start.
        commands::online::set_radio_start_timeout(20s);
        core::radio::set_radios_enabled(false);
        core::audio_player::close_shared_output();
        set_app_handle(nullptr);
        app_.reset();
        pool_->close();
        runtime_.shutdown();
        helper::task::set_current_runtime(nullptr);
    }

    // Runs one command to its end and returns its answer as text: "ok:" followed by JSON on
    // success, the bare message on refusal. The two texts in angle brackets come from the helper
    // itself, for a command the dispatch does not know and for one that has not answered within 60
    // s.
    std::string call(std::string name, std::string_view args_json = "{}") {
        // The promise is shared with the resolver because the answer may come after the 60 s wait
        // has given up and this function has returned. The resolver may run once only: a second
        // set_value on the same promise throws.
        auto promise = std::make_shared<std::promise<commands::Answer>>();
        auto answer = promise->get_future();
        commands::CommandCall c;
        // Kept as a copy because name is moved into the call, and the call into the dispatch,
        // while declared_answer_text still needs the command's name at the end.
        const std::string command = name;
        c.name = std::move(name);
        c.args = entity::record::parse_json_args(args_json);
        c.resolver = [promise](commands::Answer a) { promise->set_value(std::move(a)); };
        if (!commands::invoke_dispatch(*app_, std::move(c))) return "<not found>";
        if (answer.wait_for(60s) != std::future_status::ready) return "<no answer>";
        commands::Answer a = answer.get();
        return declared_answer_text(command, a);
    }
    // Starts a station for profile 1 and returns the answer of radio_play. The default name
    // matters to the title tests, since a title equal to the station's name is not recorded, and
    // the history rows are expected under "Test FM".
    std::string play(const std::string& url, std::string_view name = "Test FM") {
        boost::json::object station{{"name", name},   {"stream_url", url}, {"tags", boost::json::array{}},
                                    {"reduced_quality", false}, {"bitrate", 128}};
        return call("radio_play", boost::json::serialize(boost::json::object{{"profilId", 1}, {"station", station}}));
    }
    // Gives the JSON of radio_status with the "ok:" prefix cut off. With no radio running the
    // command answers "ok:null", so the result is a JSON null and looking up a key in it throws;
    // call this with .at only while a station plays.
    boost::json::value status() {
        const std::string answer = call("radio_status");
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_EQ(answer.rfind("ok:", 0), 0u) << answer;
        return boost::json::parse(answer.substr(3));
    }
    // Reads the database file through the sqlite command line and not through pool_, so a check
    // sees what was really committed. Rows come back one per line with columns joined by "|", and
    // NULL prints as nothing.
    std::string sql(std::string_view statement) const { return sqlite_cli(db_file, statement); }
    // What the test DAC received, as interleaved stereo floats.
    std::vector<float> dac_samples() const {
        // The capture may be read while the output is still writing, so its size need not be a
        // multiple of four bytes. The integer division drops a partial last sample, and memcpy
        // copies just the whole ones, without relying on the alignment of the byte buffer.
        const auto bytes = alsa_.capture("dac.raw");
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    test::OwnPlayer own_{{.shared_idle_release = 300ms, .shared_reopen_interval = 20ms}};
    TempDir root;
    fs::path data_dir, db_file;
    AlsaConfig alsa_;
    helper::task::Runtime runtime_{2, 2};
    std::shared_ptr<helper::database::Pool> pool_;
    std::unique_ptr<AppHandle> app_;
    core::audio_player::SharedPlayerFlags player_ = own_.flags();
};

// The frequency of one channel of interleaved stereo floats: the median
// over the sounding tenths of a second of their upward zero crossings.
double frequency_of(const std::vector<float>& stereo) {
    std::vector<double> found = sounding_tenths(stereo);
    // Fewer than five sounding tenths is less than half a second of sound, too little to judge.
    // Returning 0 makes a check such as "440 within 5" fail, so a silent capture cannot pass.
    if (found.size() < 5) return 0;
    std::sort(found.begin(), found.end());
    // The median shrugs off a few odd tenths, such as those cut by a pause, a reopening or the
    // start of the tone, where a mean would be pulled away. With an even count it takes the upper
    // of the two middle values: of 10, the one at index 5.
    return found[found.size() / 2];
}

TEST_F(RadioCommands, AnIcyStationPlaysWithItsTitlesPauseGoLiveAndStop) {
    // The Xing header and the ID3 tag are switched off so the file holds nothing but MP3 frames,
    // as a live stream does. The constant 128 kb/s makes bytes stand for time: 128,000 / 8 =
    // 16,000 bytes are one second.
    const std::string mp3 = (root / "sine.mp3").string();
    auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4",
                             "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                             "-y", mp3});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    IcyStation station;
    {
        auto file = helper::files::read_regular_file(mp3);
        station.audio.assign(file.begin(), file.end());
    }
    // Real-time pace for 128 kb/s audio. The position checks below count on it: 16,000 bytes
    // further means about one second of sound further.
    station.bytes_per_second = 16'000;
    station.set_title("Song A");
    // The handler holds station by reference, so station is declared first and outlives the
    // server.
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) { station.serve(r, c); });

    ASSERT_EQ(play(server.url("/live.mp3")), "ok:null");
    ASSERT_TRUE(eventually([&] { return radio_events().count("playback-pipeline") >= 1; }, 20s));
    ASSERT_TRUE(eventually([&] { return status().at("title") == "Song A"; }, 20s));
    auto first = status().as_object();
    EXPECT_EQ(first.at("bitrate").as_int64(), 128);
    EXPECT_FALSE(first.at("paused").as_bool());

    // Each change is recorded once; the station's own name and blanks are not.
    for (auto [sent, seen] : {std::pair{"test fm", "test fm"}, std::pair{" ! ", "!"}, std::pair{"Song B", "Song B"}}) {
        // Each title is awaited in the status before the next is sent, so none can be replaced
        // unseen. The status shows the titles that are not recorded as well, and with outer spaces
        // removed: " ! " is seen as "!".
        station.set_title(sent);
        ASSERT_TRUE(eventually([&] { return status().at("title") == boost::json::value(seen); }, 20s)) << sent;
    }
    // Four titles were shown but two rows are expected. "test fm" equals the station's name apart
    // from case, and "!" holds no letter or digit; neither leaves a row.
    EXPECT_EQ(sql("SELECT profil_id, station, title FROM radio_titles ORDER BY id"), "1|Test FM|Song A\n1|Test FM|Song B\n");
    // One event per recorded row, carrying the profile's id, so the two skipped titles must not
    // announce anything either.
    EXPECT_EQ(radio_events().count("radio-titles-updated", "1"), 2);

    // Pausing keeps the download going and counts the delay.
    ASSERT_EQ(call("pause_play"), "ok:null");
    EXPECT_TRUE(status().at("paused").as_bool());
    // end_position is how far the download has come, as opposed to read_position, how far playback
    // has read. Seeing it grow by 16,000 bytes while paused shows that about a second of sound was
    // kept for later.
    const auto end_at_pause = core::radio::current_live_radio()->end_position();
    ASSERT_TRUE(eventually([&] { return core::radio::current_live_radio()->end_position() > end_at_pause + 16'000; }));
    ASSERT_EQ(call("pause_play"), "ok:null");
    auto resumed = status().as_object();
    EXPECT_FALSE(resumed.at("paused").as_bool());
    // At 16,000 bytes a second, the bytes awaited during the pause are worth one second, so the
    // delay should be about 1.0 or more. The bound of 0.9 leaves a little room.
    EXPECT_GT(resumed.at("behind_secs").as_double(), 0.9);

    ASSERT_EQ(call("radio_go_live"), "ok:null");
    // Going live drops the whole delay, so the comparison is exact: the value is expected to be
    // zero, not merely small.
    EXPECT_EQ(status().at("behind_secs").as_double(), 0.0);
    // Some audio reaches the device after going live.
    const auto live_from = core::radio::current_live_radio()->read_position();
    ASSERT_TRUE(eventually([&] { return core::radio::current_live_radio()->read_position() > live_from + 16'000; }));
    // After a stop the status is null and not an error, whereas going live without a radio is
    // refused with a message. The page can therefore ask for the status at any time.
    EXPECT_EQ(call("radio_stop"), "ok:null");
    EXPECT_EQ(call("radio_status"), "ok:null");
    EXPECT_EQ(call("radio_go_live"), "aucune radio en cours");
    station.stop = true;

    // The output is closed before the capture is read, so what was still on its way to the device
    // is settled and the file no longer grows under the check.
    core::audio_player::close_shared_output();
    // Pausing and going live reopen the output; the capture keeps what came
    // before (the file is not truncated at each opening).
    const std::vector<float> captured = dac_samples();
    // More than one second of stereo floats. Without this, a capture too short to mean anything
    // would show up only as a puzzling frequency.
    ASSERT_GT(captured.size(), 44100u * 2);
    EXPECT_NEAR(frequency_of(captured), 440.0, 5.0);
}

// A station that plays, then stays unreachable: once the reconnections are
// spent the listener is told why, then that playback ended.
TEST_F(RadioCommands, AStationLostForGoodReachesThePageAsAnError) {
    const std::string mp3 = (root / "short.mp3").string();
    auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2",
                             "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-y", mp3});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string audio = test::file_text(mp3);
    // The handler counts requests from the server's side, possibly on several threads, hence the
    // atomic.
    std::atomic<int> calls{0};
    LoopbackHttpServer server([&](const SeenRequest&, LoopbackConnection& c) {
        // The first request gets one second of audio and then the end of the body, which the
        // player sees as a lost station. Each later request gets 503, so the reconnections fail
        // with a status the final message can quote.
        if (calls++ == 0) return c.respond(200, audio, {{"Content-Type", "audio/mpeg"}});
        c.respond(503, "down");
    });
    ASSERT_EQ(play(server.url("/live.mp3")), "ok:null");
    // The 40 s leave time for all the reconnection attempts and their waits. The lambda that lists
    // the events is run only if the assertion fails, since gtest evaluates streamed text only
    // then.
    ASSERT_TRUE(eventually([&] { return radio_events().count("playback-error") == 1; }, 40s)) << [&] {
        std::string all;
        for (auto& [n, p] : radio_events().copy()) all += n + " " + p.substr(0, 200) + "\n";
        return all;
    }();
    const auto error = radio_events().last("playback-error")->as_object();
    EXPECT_NE(std::string(error.at("message").as_string()).find("radio injoignable : HTTP 503"), std::string::npos)
        << error.at("message");
    ASSERT_TRUE(eventually([&] { return radio_events().count("playback-ended") == 1; }, 10s));
    const auto names = radio_events().names();
    // Compares the places of the two events in the order received. Both are known to be present
    // from the waits above, so neither search can return the end. The reverse order would have the
    // page close the playback before it learns the reason.
    EXPECT_LT(std::find(names.begin(), names.end(), "playback-error"), std::find(names.begin(), names.end(), "playback-ended"));
}

// A station whose stream turns into junk or silence after a while (here
// after two seconds of tone, sent at once so that the change comes at a
// known place): the device goes on receiving sound, the tone first and then
// quiet, playback is never reported stopped, the commands answer and the
// station is asked once.
TEST_F(RadioCommands, AStationThatTurnsToJunkOrSilenceGoesOnQuietly) {
    // Encodes any lavfi source at 128 kb/s without headers and returns the bytes. Because the
    // pieces are bare MP3 frames, they can be joined end to end and still read as one stream.
    const auto mp3_of = [&](const std::string& source, const std::string& name) {
        const std::string file = (root / name).string();
        auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-ac", "2", "-c:a", "libmp3lame",
                                 "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-y", file});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return test::file_text(file);
    };
    const std::string tone = mp3_of("sine=frequency=440:sample_rate=44100:duration=2", "tone.mp3");
    std::string junk;
    // A generator with a fixed start gives the same junk on each run, so a failure can be
    // repeated. The unsigned product wraps by definition, and bits 16 to 23 are taken because the
    // low bits of such a generator repeat quickly. The length is 16,000 * 30 = 480,000 bytes, 30 s
    // at the stream's rate.
    for (std::uint32_t i = 0, x = 777; i < 16'000 * 30; ++i) junk += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    struct Case {
        const char* name;
        std::string after;
    } cases[] = {{"junk", junk}, {"silence", mp3_of("anullsrc=r=44100:cl=stereo:d=30", "silence.mp3")}};
    constexpr std::size_t kSecond = 44100 * 2;  // floats of a second of stereo
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A reopened output writes the capture from its start again.
        fs::remove(alsa_.path("dac.raw"));
        // The sink still holds the events of the previous case, and the counts below must speak of
        // this one alone.
        radio_events().clear();
        IcyStation station;
        station.audio = tone + c.after;
        // The burst is exactly the tone, about 2 * 16,000 = 32,000 bytes, so the change to junk or
        // silence falls right where the burst ends.
        station.burst_bytes = tone.size();
        LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& conn) { station.serve(r, conn); });
        ASSERT_EQ(play(server.url("/live.mp3")), "ok:null");
        // The device has received the tone and four seconds past it.
        ASSERT_TRUE(eventually([&] { return dac_samples().size() >= 6 * kSecond; }, 40s)) << dac_samples().size() << " floats";
        // Undecodable data must not count as a lost station: no error, no end, and the status
        // still answers as playing.
        EXPECT_EQ(radio_events().count("playback-error"), 0);
        EXPECT_EQ(radio_events().count("playback-ended"), 0);
        EXPECT_FALSE(status().at("paused").as_bool());
        EXPECT_EQ(call("radio_stop"), "ok:null");
        EXPECT_EQ(call("radio_status"), "ok:null");
        // A single connection shows that the player did not reconnect to get away from the junk,
        // which would have replayed the tone and spoilt the check of the quiet end.
        EXPECT_EQ(station.connections.load(), 1u);
        station.stop = true;
        core::audio_player::close_shared_output();

        // Taken after the output is closed, with at least six seconds in it, so both the first
        // three seconds and the last two lie within the vector. The first three hold the start-up
        // silence and the tone; frequency_of skips the silent tenths.
        const auto heard_now = dac_samples();
        // The tone, then quiet: the last two seconds received are far past it
        // (the output's start-up leaves some silence before the tone).
        EXPECT_NEAR(frequency_of(std::vector<float>(heard_now.begin(), heard_now.begin() + 3 * kSecond)), 440.0, 5.0);
        float peak = 0;
        // Looks at each sample of the last two seconds, both channels. A peak under 0.01, one
        // hundredth of full scale, means that the junk was not turned into noise.
        for (auto it = heard_now.end() - 2 * kSecond; it != heard_now.end(); ++it) peak = std::max(peak, std::fabs(*it));
        EXPECT_LT(peak, 0.01F);
    }
}

TEST_F(RadioCommands, ATitleReadApartFromAnyAudioIsKept) {
    const std::string mp3 = (root / "sine.mp3").string();
    auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2",
                             "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-y", mp3});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    IcyStation station;
    station.audio = test::file_text(mp3);
    // At 128 kb/s, 8,000 bytes are half a second of sound between two metadata blocks, so a
    // changed title is not long in coming.
    station.metaint = 8000;
    station.metadata_apart = true;
    station.set_title("Song A");
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) { station.serve(r, c); });
    ASSERT_EQ(play(server.url("/live.mp3")), "ok:null");
    ASSERT_TRUE(eventually([&] { return status().at("title") == "Song A"; }, 20s));
    // The second title checks that a change in the middle of the stream gets through too, not just
    // the one present at the start.
    station.set_title("Song B");
    EXPECT_TRUE(eventually([&] { return status().at("title") == "Song B"; }, 20s));
    station.stop = true;
}

// An MP3 and an AAC mount of a real icecast2, fed by ffmpeg.
TEST_F(RadioCommands, AnIcecastStationPlaysWithItsTitlesInOrder) {
    // Grows with each mount because the rows of the first mount stay in the database: the query is
    // expected to give three rows after the MP3 mount and six after the AAC one.
    std::string titles;
    for (const char* mount : {"/live.mp3", "/live.aac"}) {
        SCOPED_TRACE(mount);
        // A reopened output writes the capture from its start again.
        fs::remove(alsa_.path("dac.raw"));
        // mount + 5 skips the five characters of "/live" and leaves the extension, so the two
        // servers work in icecast.mp3 and icecast.aac and do not share a folder.
        IcecastStation icecast(root / (std::string("icecast") + (mount + 5)), mount);
        // Set before playing starts, so "Song A" is the first title the player can meet and the
        // list of recorded titles is known from its first row.
        ASSERT_TRUE(icecast.set_title("Song A"));
        ASSERT_EQ(play(icecast.url()), "ok:null");
        ASSERT_TRUE(eventually([&] { return status().at("title") == "Song A"; }, 20s));
        EXPECT_EQ(status().at("bitrate").as_int64(), 128);
        // The second title carries an accent, an apostrophe and double quotes. It has to survive
        // the server's metadata, the JSON of the status and the SQL insert unchanged.
        for (const char* title : {"Song B", "L'été \"84\""}) {
            ASSERT_TRUE(icecast.set_title(title));
            ASSERT_TRUE(eventually([&] { return status().at("title") == title; }, 20s)) << title;
        }
        titles += "Test FM|Song A\nTest FM|Song B\nTest FM|L'été \"84\"\n";
        EXPECT_EQ(sql("SELECT station, title FROM radio_titles ORDER BY id"), titles);
        // A second of sound past the first title reaches the device: read by
        // the session, then written by the output (which lags behind the
        // reader on a loaded machine), before the capture is judged.
        const auto from = core::radio::current_live_radio()->read_position();
        ASSERT_TRUE(eventually([&] { return core::radio::current_live_radio()->read_position() > from + 16'000; }, 20s));
        constexpr std::size_t kTwoSeconds = 2 * 44100 * 2;  // floats of stereo
        ASSERT_TRUE(eventually([&] { return dac_samples().size() >= kTwoSeconds; }, 20s)) << dac_samples().size();
        EXPECT_EQ(call("radio_stop"), "ok:null");
        // Closed within the loop so each mount is judged on its own capture; otherwise the sound
        // of the MP3 mount could make a silent AAC mount pass.
        core::audio_player::close_shared_output();
        const std::vector<float> captured = dac_samples();
        EXPECT_NEAR(frequency_of(captured), 440.0, 5.0);
    }
}

// Live HLS as a broadcaster cuts it: ffmpeg at real-time pace writing 2 s
// segments and a sliding playlist window into nginx's folder. The player
// follows the window: new segments are fetched in order as they appear.
TEST_F(RadioCommands, LiveHlsCutByFfmpegPlaysThroughNginxAsItAdvances) {
    // One way of cutting the stream. The output options are split into words by the shell, and
    // their last word ends in either the playlist or the segment pattern; the names used below are
    // worked out from that word.
    struct Cut {
        const char* name;
        const char* output;  // the ffmpeg output options, "@" for the folder
    } cuts[] = {
        {"AAC in TS", "-c:a aac -b:a 128k -f hls -hls_time 2 -hls_list_size 4 -hls_flags delete_segments "
                      "-hls_segment_filename @/aac%d.ts @/aac.m3u8"},
        {"MP3 in TS", "-c:a libmp3lame -b:a 128k -f hls -hls_time 2 -hls_list_size 4 -hls_flags delete_segments "
                      "-hls_segment_filename @/mp3%d.ts @/mp3.m3u8"},
        {"packed ADTS behind ID3", "-c:a aac -b:a 128k -f segment -segment_time 2 -segment_format adts "
                                   "-segment_format_options write_id3v2=1 -segment_list @/adts.m3u8 "
                                   "-segment_list_type m3u8 -segment_list_size 4 -segment_list_flags +live @/adts%d.aac"},
    };
    // One server for the three cuts, so its access log keeps growing. The cuts need names that do
    // not begin alike ("aac", "mp3", "adts"), or the requests of one would be counted for another.
    NginxServer nginx;
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        std::string options = cut.output;
        for (auto at = options.find('@'); at != std::string::npos; at = options.find('@'))
            options.replace(at, 1, nginx.root().string());
        // The last path component of the options names the cut. "aac.m3u8" is already the
        // playlist; "adts%d.aac" is cut at the "%" and becomes "adts.m3u8". Dropping the five
        // characters of ".m3u8" then gives the prefix "aac" or "adts" that the segment names start
        // with.
        const std::string stem = std::string(options.substr(options.rfind('/') + 1));
        const std::string playlist = stem.ends_with(".m3u8") ? stem : stem.substr(0, stem.find('%')) + ".m3u8";
        const std::string prefix = playlist.substr(0, playlist.size() - 5);
        PeerProcess cutter;
        // exec replaces the shell with ffmpeg, so the process that cutter holds is ffmpeg itself
        // and ending it leaves no encoder behind. -re makes ffmpeg produce sound at real-time
        // pace, without which the playlist window would run ahead of the player.
        ASSERT_TRUE(cutter.start({"sh", "-c",
                                  "exec ffmpeg -v error -re -f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 " +
                                      options},
                                 root / (prefix + ".log")));
        ASSERT_TRUE(cutter.wait_ready([&] { return fs::exists(nginx.root() / playlist); })) << cutter.log();

        ASSERT_EQ(play(nginx.url(playlist)), "ok:null");
        // The same session is kept for the whole case, so the start and end positions compared
        // below belong to one playback.
        const auto session = core::radio::current_live_radio();
        ASSERT_TRUE(session);
        // The segments asked so far, and the playlist reloads.
        std::vector<int> segments;
        int reloads = 0;
        // Rebuilds both results from the full log at each call, so it can be polled without
        // counting twice. check is false while polling and true once at the end, so that a bad
        // status is reported once and not at each round.
        auto read_access_log = [&](bool check) {
            segments.clear();
            reloads = 0;
            for (const auto& line : nginx.access_lines()) {
                if (line.starts_with("/" + playlist + " 200")) ++reloads;
                if (!line.starts_with("/" + prefix) || line.starts_with("/" + playlist)) continue;
                if (check) EXPECT_NE(line.find(" 200 "), std::string::npos) << line;
                // The number follows the slash and the prefix. For "/aac12.ts 200" the text from
                // index 4 is "12.ts 200", and stoi reads 12 and stops at the dot.
                segments.push_back(std::stoi(line.substr(prefix.size() + 1)));
            }
        };
        // Eight seconds of sound are read and four segments asked: on a
        // loaded machine the first segments can carry more than their share
        // of those seconds, so both are waited for.
        const auto from = session->read_position();
        // Eight seconds are 8 * 16,000 = 128,000 bytes, which is four segments of 2 s. The
        // playlist window holds just four, so the player must have reloaded it to keep going.
        ASSERT_TRUE(eventually(
            [&] {
                read_access_log(false);
                return session->read_position() > from + 8 * 16'000 && segments.size() >= 4;
            },
            40s))
            << cutter.log() << ::testing::PrintToString(nginx.access_lines());
        // The segments were asked once each, in increasing order, after
        // playlist reloads.
        read_access_log(true);
        ASSERT_GE(segments.size(), 4u) << ::testing::PrintToString(nginx.access_lines());
        // A difference of exactly one rules out the three faults at once: a segment asked twice
        // would give 0, a skipped one 2 or more, and a step back a negative number.
        for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_EQ(segments[i], segments[i - 1] + 1);
        EXPECT_GE(reloads, 3);
        EXPECT_FALSE(session->failure()) << *session->failure();
        EXPECT_EQ(call("radio_stop"), "ok:null");
    }
    // Unlike the icecast test, the output is closed once, after the three cuts, so the frequency
    // is judged over their sound together.
    core::audio_player::close_shared_output();
    const std::vector<float> captured = dac_samples();
    EXPECT_NEAR(frequency_of(captured), 440.0, 5.0);
}

TEST_F(RadioCommands, RefusalsAndEarlyFailures) {
    // With the switch off, the answer is the refusal and not a connection error, which shows that
    // the switch is looked at before the address is tried.
    core::radio::set_radios_enabled(false);
    EXPECT_EQ(play("http://127.0.0.1:9/"), "radios désactivées dans les réglages");
    EXPECT_EQ(call("set_radios_enabled", R"({"enabled": true})"), "ok:null");
    EXPECT_TRUE(core::radio::radios_enabled());

    // Two ways to recognise something that is not audio: this server says so in its Content-Type,
    // while the feed below claims audio/mpeg and is given away by its XML body. The messages
    // differ, so the test can tell which check spoke.
    LoopbackHttpServer page([](const SeenRequest&, LoopbackConnection& c) {
        c.respond(200, "<html></html>", {{"Content-Type", "text/html"}});
    });
    EXPECT_EQ(play(page.url("/")), "cette adresse est une page web, pas un flux audio");
    // A failed start must leave no session behind, or the status would go on reporting a radio
    // that never played.
    EXPECT_FALSE(core::radio::current_live_radio());
    LoopbackHttpServer feed([](const SeenRequest&, LoopbackConnection& c) {
        c.respond(200, "<?xml version=\"1.0\"?><rss><channel><title>x</title></channel></rss>",
                  {{"Content-Type", "audio/mpeg"}});
    });
    EXPECT_EQ(play(feed.url("/")), "cette adresse ne diffuse pas de l'audio");
    EXPECT_FALSE(core::radio::current_live_radio());
    EXPECT_EQ(call("radio_status"), "ok:null");

    // The server keeps the connection open for 10 s without a word, far beyond the 300 ms allowed,
    // so it is the start timeout that answers. The fixture's destructor puts the usual limit back.
    LoopbackHttpServer silent([](const SeenRequest&, LoopbackConnection& c) { c.hold(10s); });
    commands::online::set_radio_start_timeout(300ms);
    EXPECT_EQ(play(silent.url("/")), "la radio ne répond pas");
    EXPECT_FALSE(core::radio::current_live_radio());
    EXPECT_EQ(call("radio_status"), "ok:null");
    // The station lacks its tags, and the answer names the missing field: arguments are checked as
    // a whole and a field that is required does not get a silent default.
    const std::string refused =
        call("radio_play", R"({"profilId": 1, "station": {"name": "x", "stream_url": "http://h/"}})");
    EXPECT_NE(refused.find("missing field `tags`"), std::string::npos) << refused;
}

// Builds the JSON by hand: name and url are pasted in without escaping, so they must hold no quote
// or backslash. tags is a ready-made JSON array, and extra, if given, must begin with its own
// comma.
std::string station_json(std::string_view name, std::string_view url, std::string_view tags = "[]",
                         std::string_view extra = "") {
    return "{\"name\":\"" + std::string(name) + "\",\"stream_url\":\"" + std::string(url) + "\",\"tags\":" +
           std::string(tags) + ",\"reduced_quality\":false" + std::string(extra) + "}";
}

TEST_F(RadioCommands, FavouritesKeepOneRowPerStreamInTheUsersOrder) {
    EXPECT_EQ(call("get_radios", R"({"profilId": 1})"), "ok:[]");
    const std::string a = call("radio_add", R"({"profilId": 1, "station": )" +
                                                station_json("Jazz", "http://s/jazz", R"(["jazz","swing"])") + "}");
    ASSERT_EQ(a.rfind("ok:", 0), 0u) << a;
    auto first = boost::json::parse(a.substr(3)).as_object();
    // The tags arrive as an array and are stored and returned as one text joined by commas.
    EXPECT_EQ(first.at("tags"), "jazz,swing");
    EXPECT_EQ(first.at("position").as_int64(), 0);
    // The same stream again: the stored favourite, unchanged.
    auto again = boost::json::parse(
        call("radio_add", R"({"profilId": 1, "station": )" + station_json("Other", "http://s/jazz") + "}").substr(3));
    // Adding is tied to the stream address and not to the name: "Other" on the same address gives
    // back the first id and the name "Jazz". The next favourite then gets position 1, so the
    // repeat used up no place.
    EXPECT_EQ(again.at("id"), first.at("id"));
    EXPECT_EQ(again.at("name"), "Jazz");
    auto second = boost::json::parse(
        call("radio_add", R"({"profilId": 1, "station": )" + station_json("Rock", "http://s/rock") + "}").substr(3));
    EXPECT_EQ(second.at("position").as_int64(), 1);
    const auto id_a = first.at("id").as_int64(), id_b = second.at("id").as_int64();

    // A name is trimmed before it is judged, so two spaces count as empty and are refused, and "
    // Jazz Club " is stored without its outer spaces.
    EXPECT_EQ(call("radio_rename", R"({"radioId": )" + std::to_string(id_a) + R"(, "name": "  "})"), "nom vide");
    EXPECT_EQ(call("radio_rename", R"({"radioId": )" + std::to_string(id_a) + R"(, "name": " Jazz Club "})"), "ok:null");
    // The order of the ids is the new order: Rock, listed first, moves to position 0 and Jazz Club
    // to 1, as the query below confirms.
    EXPECT_EQ(call("reorder_radios", R"({"profilId": 1, "ids": [)" + std::to_string(id_b) + "," + std::to_string(id_a) +
                                         "]}"),
              "ok:null");
    // Another favourite's stream: the database refuses, nothing changes.
    const std::string clash = call("radio_set_stream", R"({"radioId": )" + std::to_string(id_b) +
                                                           R"(, "variant": {"stream_url": "http://s/jazz", "reduced_quality": false}})");
    EXPECT_NE(clash.find("UNIQUE"), std::string::npos) << clash;
    EXPECT_EQ(call("radio_set_stream", R"({"radioId": )" + std::to_string(id_b) +
                                           R"(, "variant": {"stream_url": "https://s/rock", "codec": "AAC", "bitrate": 64, "reduced_quality": true}})"),
              "ok:null");
    // Also shows that the refused change left Rock in place. Jazz Club has neither codec nor
    // bitrate, which print as empty columns, hence the three bars in a row.
    EXPECT_EQ(sql("SELECT name, stream_url, codec, bitrate, reduced_quality, position FROM radio_stations ORDER BY position"),
              "Rock|https://s/rock|AAC|64|1|0\nJazz Club|http://s/jazz|||0|1\n");
    EXPECT_EQ(call("radio_remove", R"({"radioId": )" + std::to_string(id_b) + "}"), "ok:null");
    auto list = boost::json::parse(call("get_radios", R"({"profilId": 1})").substr(3)).as_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("name"), "Jazz Club");

    core::radio::set_radios_enabled(false);
    EXPECT_EQ(call("radio_add", R"({"profilId": 1, "station": )" + station_json("X", "http://s/x") + "}"),
              "radios désactivées dans les réglages");
}

TEST_F(RadioCommands, HistoryListsAndClears) {
    // Written straight into the tables, with fixed dates that put "New" a year after "Old", so the
    // order of the list does not depend on how fast the test runs.
    sql("INSERT INTO radio_recent (profil_id, name, stream_url, logo_path, played_at) VALUES "
        "(1, 'Old', 'http://s/old', '/l/old.png', '2020-01-01 00:00:00'), (1, 'New', 'http://s/new', NULL, "
        "'2021-01-01 00:00:00');"
        "INSERT INTO radio_titles (profil_id, station, stream_url, title) VALUES (1, 'Old', 'http://s/old', 'A'), "
        "(1, 'Gone', 'http://s/gone', 'B');");
    auto recent = boost::json::parse(call("get_radio_recent", R"({"profilId": 1})").substr(3)).as_array();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].at("name"), "New");
    auto titles = boost::json::parse(call("get_radio_titles", R"({"profilId": 1})").substr(3)).as_array();
    ASSERT_EQ(titles.size(), 2u);
    // The latest title comes first. A title row carries no logo of its own: "A" gets it from the
    // recent station with the same stream address, and "B", whose station is not among the recent
    // ones, gets null.
    EXPECT_EQ(titles[0].at("title"), "B");
    EXPECT_TRUE(titles[0].at("logo_path").is_null());
    EXPECT_EQ(titles[1].at("logo_path"), "/l/old.png");
    EXPECT_EQ(call("clear_radio_titles", R"({"profilId": 1})"), "ok:null");
    // The two histories are cleared apart: emptying the titles leaves both recent stations, and
    // the next command removes those.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM radio_titles; SELECT COUNT(*) FROM radio_recent"), "0\n2\n");
    EXPECT_EQ(call("clear_radio_history", R"({"profilId": 1})"), "ok:null");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM radio_recent"), "0\n");
}

// A directory of the test's own: one server, the entry listing it, and
// the answers of the test (the station search and the look-up by address).
struct LocalDirectory {
    // A server thread may be calling the old answer at this moment, so the replacement waits for
    // the mutex. An answer must be set before the first request, since calling an empty
    // std::function throws.
    void answer_with(std::function<std::string(const SeenRequest&)> f) {
        std::lock_guard lock(mutex);
        answer = std::move(f);
    }
    // mutex and answer are declared before the servers whose handlers use them, so they exist
    // before the first request and are destroyed after the servers.
    std::mutex mutex;
    std::function<std::string(const SeenRequest&)> answer;
    // The answer runs with the mutex held, so requests are answered one at a time. The function
    // given must therefore not call answer_with itself, or it would wait on its own lock.
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        std::string body;
        {
            std::lock_guard lock(mutex);
            body = answer(r);
        }
        c.respond(200, body, {{"Content-Type", "application/json"}});
    }};
    // Plays the part of the list of mirrors: it names the address of server as the single one,
    // which is why server is declared before it.
    LoopbackHttpServer entry{[this](const SeenRequest&, LoopbackConnection& c) {
        c.respond(200, R"([{"name":"127.0.0.1:)" + std::to_string(server.port()) + R"("}])");
    }};
    // Both settings point to this machine, so the directory commands ask these servers and not the
    // public directory. Call it before the first command that needs the directory. The query
    // function is passed in because the fixture's sql is protected.
    void install(const std::function<std::string(std::string_view)>& sql) {
        sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('radio_directory_host', 'http://127.0.0.1:" +
            std::to_string(entry.port()) + "'), ('radio_directory_mirrors', '127.0.0.1:9')");
    }
};

TEST_F(RadioCommands, PastedAddressesFollowPlaylistsToTheStream) {
    LocalDirectory directory;
    directory.answer_with([](const SeenRequest&) -> std::string { return "[]"; });
    directory.install([this](std::string_view q) { return sql(q); });
    LoopbackHttpServer streams([](const SeenRequest& r, LoopbackConnection& c) {
        // The handler learns its own port from the Host header of the request, because the server
        // object is still being built when the lambda is written.
        const std::string base = "http://127.0.0.1:" + r.headers.at("host").substr(r.headers.at("host").find(':') + 1);
        if (r.target == "/a.pls")
            return c.respond(200, "[playlist]\nNumberOfEntries=1\nFile1=" + base + "/b.m3u\n", {{"Content-Type", "audio/x-scpls"}});
        // The relative entry comes first, yet the test expects /live in the end: a plain
        // playlist's relative name must not be taken as the stream.
        if (r.target == "/b.m3u") return c.respond(200, "#EXTM3U\nrelative.mp3\n" + base + "/live\n", {{"Content-Type", "audio/x-mpegurl"}});
        if (r.target == "/live")
            return c.respond(200, std::string(100'000, 'x'),
                             {{"Content-Type", "audio/mpeg"}, {"icy-name", "Radio X"}, {"icy-br", "128"}});
        // Each answer leads to an address one "x" longer (/loop, /loopx, /loopxx), so no address
        // is ever met twice. It takes a limit on the depth to stop here, not a memory of visited
        // addresses.
        if (r.target.starts_with("/loop")) return c.respond(200, base + "/loop" + r.target.substr(5) + "x\n", {{"Content-Type", "audio/x-mpegurl"}});
        if (r.target == "/hls.m3u8")
            return c.respond(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\nlo.m3u8\n",
                             {{"Content-Type", "application/vnd.apple.mpegurl"}});
        if (r.target == "/empty.m3u") return c.respond(200, "#EXTM3U\n# nothing\n", {{"Content-Type", "audio/x-mpegurl"}});
        if (r.target == "/page") return c.respond(200, "<html></html>", {{"Content-Type", "text/html"}});
        // Written raw because "ICY 200 OK" is not an HTTP status line and respond could not stand
        // in for it. The player's client has to accept it and read the headers that follow as
        // usual.
        if (r.target == "/shout") {  // a SHOUTcast server's status line
            c.write("ICY 200 OK\r\nicy-name: Shout FM\r\nicy-br: 96\r\ncontent-type: audio/mpeg\r\n\r\n");
            c.write(std::string(100'000, 'x'));
            return;
        }
        c.respond(404, "");
    });
    auto resolve = [&](const std::string& url) {
        return call("radio_resolve", boost::json::serialize(boost::json::object{{"url", url}}));
    };
    auto chained = boost::json::parse(resolve(streams.url("/a.pls")).substr(3)).as_object();
    EXPECT_EQ(chained.at("name"), "Radio X");
    EXPECT_EQ(chained.at("bitrate").as_int64(), 128);
    EXPECT_EQ(chained.at("codec"), "MP3");
    EXPECT_EQ(chained.at("stream_url").as_string(), streams.url("/live"));
    // The directory answers with an empty list so far, so the station is built from the stream's
    // own headers and has no directory id.
    EXPECT_TRUE(chained.at("uuid").is_null());

    auto shout = boost::json::parse(resolve(streams.url("/shout")).substr(3)).as_object();
    EXPECT_EQ(shout.at("name"), "Shout FM");
    EXPECT_EQ(shout.at("bitrate").as_int64(), 96);
    EXPECT_EQ(shout.at("codec"), "MP3");

    // The details come from the variant line: BANDWIDTH=64000 gives 64, and the codec mp4a.40.5,
    // which is HE-AAC, gives "AAC+" and the reduced quality flag. The address kept is the
    // playlist's, not the variant's.
    auto hls = boost::json::parse(resolve(streams.url("/hls.m3u8")).substr(3)).as_object();
    EXPECT_EQ(hls.at("codec"), "AAC+");
    EXPECT_EQ(hls.at("bitrate").as_int64(), 64);
    EXPECT_TRUE(hls.at("reduced_quality").as_bool());
    EXPECT_EQ(hls.at("stream_url").as_string(), streams.url("/hls.m3u8"));

    const std::pair<std::string, std::string> failures[] = {
        {streams.url("/loop"), "trop de listes imbriquées"},
        {streams.url("/missing"), "radio refusée : HTTP 404"},
        {streams.url("/empty.m3u"), "liste de lecture vide"},
        {streams.url("/page"), "cette adresse est une page web, pas un flux audio"},
        {"not an address", "adresse de radio invalide"},
        {"ftp://host/x", "adresse de radio invalide"},
    };
    // Compares the whole answer, so a success, which would begin with "ok:", cannot pass for one
    // of these messages.
    for (const auto& [url, error] : failures) EXPECT_EQ(resolve(url), error) << url;

    // The directory knows the stream under the other scheme: its station,
    // with the probed address.
    directory.answer_with([](const SeenRequest& r) -> std::string {
        // %3A%2F%2F is "://" encoded, so this matches only a look-up under https, while the stream
        // was given as http. A known station is returned only if the other scheme is asked too.
        if (r.target.starts_with("/json/stations/byurl?url=https%3A%2F%2F"))
            return R"([{"url":"https://elsewhere/","name":"Known FM","stationuuid":"u-1","codec":"MP3","bitrate":192}])";
        return "[]";
    });
    auto known = boost::json::parse(resolve(streams.url("/live")).substr(3)).as_object();
    EXPECT_EQ(known.at("name"), "Known FM");
    EXPECT_EQ(known.at("uuid"), "u-1");
    EXPECT_EQ(known.at("stream_url").as_string(), streams.url("/live"));

    core::radio::set_radios_enabled(false);
    EXPECT_EQ(resolve(streams.url("/live")), "radios désactivées dans les réglages");
}

TEST_F(RadioCommands, DirectoryCommandsSearchTopAndVariants) {
    LocalDirectory directory;
    std::atomic<int> searches{0};
    // Counts the searches alone; other requests get an empty list and do not disturb the count
    // used for the cache check below.
    directory.answer_with([&](const SeenRequest& r) -> std::string {
        if (!r.target.starts_with("/json/stations/search")) return "[]";
        ++searches;
        return R"([{"url":"http://s/1","name":"Jazz FM","countrycode":"FR","codec":"MP3","bitrate":128},
                   {"url":"https://s/2","name":" jazz fm","countrycode":"FR","codec":"AAC","bitrate":64},
                   {"url":"http://s/3","name":"Jazz FM Extra","countrycode":"FR"}])";
    });
    directory.install([this](std::string_view q) { return sql(q); });
    auto found = boost::json::parse(call("radio_search", R"({"term": "jazz"})").substr(3)).as_array();
    // Three entries make two stations: "Jazz FM" and " jazz fm" are the same name once trimmed and
    // compared without case, so they become two variants of one. "Jazz FM Extra" stays apart.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].at("variants").as_array().size(), 2u);
    EXPECT_EQ(call("radio_search", R"({"term": "   "})"), "ok:[]");

    // The cache outlives a single command, so it is emptied first; otherwise an earlier answer
    // could stand in for the search counted here.
    commands::online::forget_radio_top_cache();
    const int before = searches.load();
    // "fra" is not a two-letter code and falls back to US, as does the empty country in the next
    // call. Both come to the same cache entry, so the count rises by one for two calls.
    auto top = call("radio_top", R"({"country": "fra"})");
    EXPECT_EQ(call("radio_top", R"({"country": "", "tag": ""})"), top);  // both "US" without tag: cached
    EXPECT_EQ(searches.load(), before + 1);
    const auto seen = directory.server.requests();
    EXPECT_NE(seen.back().target.find("countrycode=US&order=clickcount"), std::string::npos) << seen.back().target;

    // The name is matched whole, apart from case and outer spaces: this finds the two "Jazz FM"
    // entries and not "Jazz FM Extra", and the bare "Jazz" below finds nothing.
    auto variants = boost::json::parse(call("radio_variants", R"({"name": "  JAZZ fm ", "country": "FR"})").substr(3)).as_array();
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[0].at("stream_url"), "http://s/1");
    EXPECT_EQ(call("radio_variants", R"({"name": "Jazz"})"), "ok:[]");

    core::radio::set_radios_enabled(false);
    // A blank term gave an empty list while radios were on; here it gives the refusal, so the
    // switch is checked before the term. Looking up variants is the exception and still answers
    // with radios off.
    EXPECT_EQ(call("radio_search", R"({"term": "  "})"), "radios désactivées dans les réglages");
    EXPECT_EQ(call("radio_top", R"({"country": "FR"})"), "radios désactivées dans les réglages");
    EXPECT_EQ(call("radio_variants", R"({"name": "Jazz FM"})").rfind("ok:[", 0), 0u);
}

TEST_F(RadioCommands, LogosAreSmallPngsNamedByTheAddress) {
    // Much larger than a logo and twice as wide as high, so the result shows both the reduction
    // and the kept proportions.
    const std::string big_png = (root / "big.png").string();
    auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=2000x1000", "-frames:v", "1",
                             "-y", big_png});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::string png;
    {
        auto bytes = helper::files::read_regular_file(big_png);
        png.assign(bytes.begin(), bytes.end());
    }
    // Station icons are often Windows icon files.
    const std::string ico_file = (root / "logo.ico").string();
    made = run_process({"convert", "-size", "48x48", "xc:none", "-fill", "blue", "-draw", "circle 24,24 24,4", "-define",
                        "icon:auto-resize=48,16", ico_file});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string ico = test::file_text(ico_file);
    LoopbackHttpServer images([&](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/logo.png") return c.respond(200, png, {{"Content-Type", "image/png"}});
        if (r.target == "/favicon.ico") return c.respond(200, ico, {{"Content-Type", "image/x-icon"}});
        if (r.target == "/logo.svg") return c.respond(200, "<svg xmlns='http://www.w3.org/2000/svg'/>", {{"Content-Type", "image/svg+xml"}});
        // 3,145,729 is 3 * 1,024 * 1,024 + 1, one byte more than 3 MiB.
        if (r.target == "/huge") return c.respond(200, std::string(3'145'729, 'x'), {{"Content-Type", "image/png"}});
        c.respond(404, "");
    });
    auto logo = [&](const std::string& url) {
        return call("radio_logo", boost::json::serialize(boost::json::object{{"url", url}}));
    };
    const std::string url = images.url("/logo.png");
    const std::string answer = logo(url);
    ASSERT_EQ(answer.rfind("ok:\"", 0), 0u) << answer;
    const std::string path = boost::json::parse(answer.substr(3)).as_string().c_str();
    // The file name is the MD5 of the address, so the same address always leads to the same file,
    // and odd characters in an address cannot reach the file system.
    EXPECT_EQ(fs::path(path).filename().string(), helper::string::md5_hex(url) + ".png");
    EXPECT_EQ(fs::path(path).parent_path().filename().string(), "radios");
    auto probe = run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                              "csv=p=0", path});
    // The longer side becomes 256: 2000 * 0.128 = 256 and 1000 * 0.128 = 128.
    EXPECT_EQ(probe.out, "png,256,128\n");
    const auto served = images.request_count();
    EXPECT_EQ(logo(url), answer);  // from the file, without a download
    EXPECT_EQ(images.request_count(), served);

    const std::string icon_answer = logo(images.url("/favicon.ico"));
    ASSERT_EQ(icon_answer.rfind("ok:\"", 0), 0u) << icon_answer;
    probe = run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,pix_fmt", "-of",
                         "csv=p=0", boost::json::parse(icon_answer.substr(3)).as_string().c_str()});
    // 48 by 48 also shows that an image under the limit is not enlarged.
    EXPECT_EQ(probe.out, "png,48,48,rgba\n");  // the largest image, its transparency kept

    for (const char* target : {"/logo.svg", "/huge", "/missing"}) {
        // A logo that cannot be had is not an error for the page, just null. Asking again must not
        // reach the server, so a station list with broken icons does not download them at each
        // display.
        EXPECT_EQ(logo(images.url(target)), "ok:null") << target;
        const auto after = images.request_count();
        EXPECT_EQ(logo(images.url(target)), "ok:null") << target;  // remembered as failed
        EXPECT_EQ(images.request_count(), after) << target;
    }
    for (const char* bad : {"", "ftp://h/x.png", "HTTP://h/x.png", "data:image/png;base64,AA"})
        EXPECT_EQ(logo(bad), "ok:null") << bad;

    core::radio::set_radios_enabled(false);
    // This logo is already on disk, and still the switch refuses it: the check comes before the
    // look in the cache.
    EXPECT_EQ(logo(url), "radios désactivées dans les réglages");
}

// Needs no fixture, since the function turns one text into another without network or player.
TEST(RadioLogos, WikiThumbnailsAreAskedAt330Pixels) {
    // The width is replaced only when three things hold: the Wikimedia upload host, a /thumb/ part
    // in the path, and digits right before "px-". So 120px and 64px become 330px, even in the
    // middle of a name, while the last three cases each lack one condition and come back
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/Logo.svg/120px-Logo.svg.png",
         "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/Logo.svg/330px-Logo.svg.png"},
        {"https://upload.wikimedia.org/x/thumb/a/lang-fr-64px-Logo.png", "https://upload.wikimedia.org/x/thumb/a/lang-fr-330px-Logo.png"},
        {"https://upload.wikimedia.org/x/a/120px-Logo.png", "https://upload.wikimedia.org/x/a/120px-Logo.png"},
        {"https://upload.wikimedia.org/x/thumb/a/px-Logo.png", "https://upload.wikimedia.org/x/thumb/a/px-Logo.png"},
        {"https://other.org/thumb/120px-Logo.png", "https://other.org/thumb/120px-Logo.png"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(service::radio::logo_download_address(in), out);
}

}  // namespace
}  // namespace tavrelo::test
