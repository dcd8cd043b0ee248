// The media controls on a private session bus, driven and read by
// playerctl and dbus-send as a desktop would: publishing and freeing the
// name, the shown track and state, the buttons as "smtc-command" events,
// hostile bus clients, and the cover server behind the art URL.

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/media_controls/cover_server.hpp"
#include "core/media_controls/media_controls.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/task/runtime.hpp"
#include "support/http_probe.hpp"
#include "support/own_player.hpp"
#include "support/scoped_env.hpp"
#include "support/session_bus.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace mc = core::media_controls;

class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, const boost::json::value& payload) override {
        std::lock_guard lock(mutex);
        events.push_back(std::string(event) + ":" + boost::json::serialize(payload));
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

class MediaControlsTest : public ::testing::Test {
protected:
    MediaControlsTest()
        : env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"XDG_DATA_HOME", (root.path() / "data").string()}}) {
        helper::task::set_current_runtime(&runtime);
        set_app_handle(&app);
    }
    ~MediaControlsTest() override {
        mc::disable_media_controls();
        set_app_handle(nullptr);
        helper::task::set_current_runtime(nullptr);
    }
    std::map<std::string, std::string> bus_env() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}; }
    // playerctl on the test's bus; its output without the final line end.
    std::string playerctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"playerctl", "--player=tavrelo"});
        auto result = run_process(args, bus_env());
        while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
        return result.out;
    }
    std::vector<std::string> players() {
        auto out = run_process({"playerctl", "--list-all"}, bus_env()).out;
        std::vector<std::string> names;
        std::size_t at = 0;
        while (at < out.size()) {
            std::size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            if (end > at) names.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
    void metadata(std::string_view json) {
        mc::update_media_metadata(entity::record::from_json_text<entity::MediaMetadataPayload>(json));
    }
    void playback(std::string_view json) {
        mc::update_media_playback(entity::record::from_json_text<entity::MediaPlaybackPayload>(json));
    }

    TempDir root;
    SessionBus bus;
    ScopedEnv env;
    helper::task::Runtime runtime{2, 2};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHandle app{sink, &runtime};
};

TEST_F(MediaControlsTest, PublishShowAndFree) {
    ASSERT_FALSE(mc::is_media_controls_active());
    mc::enable_media_controls();
    mc::enable_media_controls();  // a second enable does nothing
    EXPECT_TRUE(mc::is_media_controls_active());
    EXPECT_EQ(players(), std::vector<std::string>{"tavrelo"});
    const auto base = mc::smtc_cover_base_url();
    ASSERT_TRUE(base);
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(base->substr(17, base->find('/', 17) - 17)));

    // A cover of the cache, in a folder, with a space and a '#' in its name.
    const fs::path covers = helper::files::app_data_dir() / "covers";
    fs::create_directories(covers / "ab");
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=8x8", "-frames:v", "1",
                           "-f", "image2", "-c:v", "png", (covers / "ab" / "c #1.jpg").string()})
                  .exit_code,
              0);
    metadata(R"({"title":"Song","artist":"Singer","album":"Record","cover_path":" )" +
             (covers / "ab" / "c #1.jpg").string() + R"( ","duration_secs":1.5,"extra":1})");
    EXPECT_EQ(playerctl({"metadata", "--format", "{{title}}|{{artist}}|{{album}}|{{mpris:length}}"}),
              "Song|Singer|Record|1500000");
    const std::string art = playerctl({"metadata", "mpris:artUrl"});
    EXPECT_EQ(art, *base + "/ab/c%20%231.jpg");
    HttpAnswer fetched = http_request(port, "GET", art.substr(art.find("/cover")));
    std::ifstream in(covers / "ab" / "c #1.jpg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, bytes);
    EXPECT_EQ(fetched.headers["content-type"], "image/png");  // sniffed, not the name's ".jpg"
    const std::string first_id = playerctl({"metadata", "mpris:trackid"});

    // Each update replaces the whole metadata; an https cover is kept as is.
    metadata(R"({"title":"Next","cover_path":"  https://example.invalid/c.jpg "})");
    EXPECT_EQ(playerctl({"metadata", "--format", "{{title}}|{{artist}}|{{album}}|{{mpris:artUrl}}"}),
              "Next|||https://example.invalid/c.jpg");
    EXPECT_NE(playerctl({"metadata", "mpris:trackid"}), first_id);
    metadata(R"({"title":"Third","cover_path":"data:image/png;base64,AAAA","duration_secs":-3})");
    EXPECT_EQ(playerctl({"metadata", "--format", "{{mpris:artUrl}}|{{mpris:length}}"}), "|");
    metadata(R"({"title":"Fourth","cover_path":"HTTP://example.invalid/c.jpg"})");
    EXPECT_EQ(playerctl({"metadata", "mpris:artUrl"}), "");

    struct Case {
        const char* payload;
        const char* status;
        const char* position;  // whole seconds shown by playerctl, or "" to skip
    };
    const Case cases[] = {
        {R"({"state":"paused","position_secs":42})", "Paused", "42.000000"},
        {R"({"state":"stopped","position_secs":42})", "Stopped", "0.000000"},
        {R"({"state":"paused"})", "Paused", "0.000000"},
        {R"({"state":"paused","position_secs":-1})", "Paused", "0.000000"},
    };
    for (const auto& c : cases) {
        playback(c.payload);
        EXPECT_EQ(playerctl({"status"}), c.status) << c.payload;
        EXPECT_EQ(playerctl({"position"}), c.position) << c.payload;
    }
    // While playing, the position moves on by itself.
    playback(R"({"state":"playing","position_secs":10})");
    EXPECT_EQ(playerctl({"status"}), "Playing");
    EXPECT_TRUE(eventually([&] { return std::stod(playerctl({"position"})) > 10.0; }));

    mc::disable_media_controls();
    EXPECT_FALSE(mc::is_media_controls_active());
    EXPECT_TRUE(players().empty());
    EXPECT_FALSE(port_accepts(port));
    EXPECT_FALSE(mc::smtc_cover_url((covers / "ab" / "c #1.jpg").string()));
    // Detached, the updates do nothing.
    metadata(R"({"title":"Gone"})");
    playback(R"({"state":"playing"})");

    // Enabling again publishes afresh.
    mc::enable_media_controls();
    EXPECT_EQ(players(), std::vector<std::string>{"tavrelo"});
}

TEST_F(MediaControlsTest, ButtonsBecomeEventsInOrder) {
    mc::enable_media_controls();
    playback(R"({"state":"playing","position_secs":1})");
    for (const char* command : {"play", "pause", "play-pause", "stop", "next", "previous"})
        ASSERT_EQ(run_process({"playerctl", "--player=tavrelo", command}, bus_env()).exit_code, 0) << command;
    playback(R"({"state":"paused"})");
    run_process({"playerctl", "--player=tavrelo", "play-pause"}, bus_env());
    // Seeking, setting the position and writing properties do nothing.
    run_process({"playerctl", "--player=tavrelo", "position", "30"}, bus_env());
    run_process({"playerctl", "--player=tavrelo", "position", "5+"}, bus_env());
    run_process({"playerctl", "--player=tavrelo", "volume", "0.2"}, bus_env());
    const std::vector<std::string> expected{"smtc-command:\"play\"",  "smtc-command:\"pause\"",
                                            "smtc-command:\"pause\"", "smtc-command:\"stop\"",
                                            "smtc-command:\"next\"",  "smtc-command:\"previous\"",
                                            "smtc-command:\"play\""};
    EXPECT_TRUE(eventually([&] { return sink->taken().size() >= expected.size(); }));
    EXPECT_EQ(sink->taken(), expected);
    EXPECT_EQ(playerctl({"volume"}), "1.000000");

    // A flood of presses: one event each, in order.
    for (int i = 0; i < 40; ++i)
        run_process({"dbus-send", "--session", "--type=method_call", "--print-reply",
                     "--dest=org.mpris.MediaPlayer2.tavrelo", "/org/mpris/MediaPlayer2",
                     std::string("org.mpris.MediaPlayer2.Player.") + (i % 2 ? "Next" : "Previous")},
                    bus_env());
    EXPECT_TRUE(eventually([&] { return sink->taken().size() >= expected.size() + 40; }));
    const auto all = sink->taken();
    ASSERT_EQ(all.size(), expected.size() + 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(all[expected.size() + i], i % 2 ? "smtc-command:\"next\"" : "smtc-command:\"previous\"");

    // Hostile clients: wrong signatures and OpenUri are refused.
    auto dbus_send = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"dbus-send", "--session", "--type=method_call", "--print-reply",
                                   "--dest=org.mpris.MediaPlayer2.tavrelo",
                                   "/org/mpris/MediaPlayer2"});
        return run_process(args, bus_env());
    };
    EXPECT_NE(dbus_send({"org.mpris.MediaPlayer2.Player.OpenUri", "string:file:///etc/passwd"}).exit_code, 0);
    EXPECT_NE(dbus_send({"org.mpris.MediaPlayer2.Player.Seek", "string:far"}).exit_code, 0);
    EXPECT_NE(dbus_send({"org.mpris.MediaPlayer2.Player.Next", "int32:3"}).exit_code, 0);
    EXPECT_EQ(sink->taken().size(), expected.size() + 40);
    EXPECT_NE(dbus_send({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2",
                         "string:Identity"}).out.find("Tavrelo"),
              std::string::npos);
}

TEST_F(MediaControlsTest, AlbumSeeksTrackChangesAndTheQueuesButtons) {
    mc::enable_media_controls();
    auto property = [&](const char* name) {
        auto out = run_process({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.tavrelo",
                                "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                                "string:org.mpris.MediaPlayer2.Player", std::string("string:") + name},
                               bus_env())
                       .out;
        return out.find("boolean true") != std::string::npos ? "true"
               : out.find("boolean false") != std::string::npos ? "false"
                                                                 : "?";
    };
    // The Seeked signal, as a desktop shell hears it.
    auto listener = sdbus::createSessionBusConnection();
    auto proxy = sdbus::createProxy(*listener, "org.mpris.MediaPlayer2.tavrelo", "/org/mpris/MediaPlayer2");
    std::mutex heard_mutex;
    std::vector<std::int64_t> heard;
    proxy->uponSignal("Seeked").onInterface("org.mpris.MediaPlayer2.Player").call([&](std::int64_t at) {
        std::lock_guard lock(heard_mutex);
        heard.push_back(at);
    });
    proxy->finishRegistration();
    listener->enterEventLoopAsync();

    // A live stream (no length) cannot seek.
    metadata(R"({"title":"Radio"})");
    EXPECT_STREQ(property("CanSeek"), "false");
    metadata(R"({"title":"Song","album":"Record","album_artist":"Band","duration_secs":60})");
    EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:album}}|{{xesam:albumArtist}}"}), "Record|Band");
    EXPECT_STREQ(property("CanSeek"), "true");
    playback(R"({"state":"playing","position_secs":20,"can_go_next":true,"can_go_previous":false})");
    EXPECT_STREQ(property("CanGoNext"), "true");
    EXPECT_STREQ(property("CanGoPrevious"), "false");

    // Seeks become "smtc-seek" events in seconds; past the end is Next.
    ASSERT_EQ(run_process({"playerctl", "--player=tavrelo", "position", "30"}, bus_env()).exit_code, 0);
    ASSERT_EQ(run_process({"playerctl", "--player=tavrelo", "position", "5-"}, bus_env()).exit_code, 0);
    run_process({"playerctl", "--player=tavrelo", "position", "90"}, bus_env());
    ASSERT_TRUE(eventually([&] { return sink->taken().size() >= 3; }));
    const auto events = sink->taken();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0], "smtc-seek:3E1");
    const double back = std::stod(events[1].substr(std::string("smtc-seek:").size()));
    EXPECT_GE(back, 15.0);  // 20 s and the time passed since, less 5 s
    EXPECT_LT(back, 20.0);
    EXPECT_EQ(events[2], "smtc-command:\"next\"");

    // The page reports the seek: the position jumps and the shell is told.
    playback(R"({"state":"playing","position_secs":30,"seeked":true})");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(heard_mutex);
        return heard == std::vector<std::int64_t>{30'000'000};
    }));
    EXPECT_GE(std::stod(playerctl({"position"})), 30.0);
    // A new track starts at 0 although the state stays "playing".
    metadata(R"({"title":"Next song","duration_secs":60})");
    EXPECT_LT(std::stod(playerctl({"position"})), 5.0);
    // A stale track id does not seek.
    run_process({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.tavrelo",
                 "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.SetPosition",
                 "objpath:/io/tavrelo/desktop_player/track/1", "int64:1000000"},
                bus_env());
    EXPECT_EQ(sink->taken().size(), 3U);
    listener->leaveEventLoop();
}

// The page reports the place it last showed, a progress poll behind the
// engine; the desktop is shown the engine's place whenever the two are the
// same place of the same track.
TEST_F(MediaControlsTest, ThePositionIsTheEnginesWhereThePagesReportTrailsIt) {
    namespace ap = core::audio_player;
    OwnPlayer own;
    own.flags()->running.store(true);
    mc::enable_media_controls();
    metadata(R"({"title":"Song","duration_secs":200})");
    const struct {
        const char* payload;
        double engine;
        const char* shown;
    } cases[] = {
        {R"({"state":"paused","position_secs":20})", 20.4, "20.400000"},   // the report trails the engine
        {R"({"state":"paused","position_secs":20.4})", 20.4, "20.400000"},  // both agree
        // A seek the engine has not made yet, and the old track still counted
        // just after a gapless change: the page's report holds.
        {R"({"state":"paused","position_secs":30,"seeked":true})", 20.4, "30.000000"},
        {R"({"state":"paused","position_secs":0.2})", 199.7, "0.200000"},
        {R"({"state":"paused","position_secs":25})", 20.4, "25.000000"},  // the engine behind: not the same place
    };
    for (const auto& c : cases) {
        ap::store_seconds(own.flags()->position, c.engine);
        playback(c.payload);
        EXPECT_EQ(playerctl({"position"}), c.shown) << c.payload;
    }
    // While playing the engine's place moves on from there.
    ap::store_seconds(own.flags()->position, 50.45);
    playback(R"({"state":"playing","position_secs":50})");
    const double shown = std::stod(playerctl({"position"}));
    EXPECT_GE(shown, 50.45);
    EXPECT_LT(shown, 55.0);
    // No engine runs (a renderer, or nothing): the report holds.
    own.flags()->running.store(false);
    playback(R"({"state":"paused","position_secs":20})");
    EXPECT_EQ(playerctl({"position"}), "20.000000");
}

TEST_F(MediaControlsTest, TakenNameAndMissingBus) {
    // Another process holds the name: this one publishes beside it.
    auto other = sdbus::createSessionBusConnection();
    other->requestName("org.mpris.MediaPlayer2.tavrelo");
    mc::enable_media_controls();
    const std::string instance = "tavrelo.instance" + std::to_string(::getpid());
    EXPECT_TRUE(eventually([&] {
        auto names = players();
        return std::find(names.begin(), names.end(), instance) != names.end();
    }));
    mc::disable_media_controls();

    ScopedEnv no_bus({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root.path() / "no-bus").string()}});
    try {
        mc::enable_media_controls();
        ADD_FAILURE() << "enabled without a bus";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("bus de session D-Bus injoignable"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(mc::is_media_controls_active());
}

TEST(MediaTimes, SecondsToMicroseconds) {
    struct Case {
        double seconds;
        std::optional<std::int64_t> micros;
    };
    const Case cases[] = {{1.5, 1'500'000}, {0.0000015, 1}, {0.0000004, 0}, {0.0, 0}, {-1.0, std::nullopt},
                          {std::nan(""), std::nullopt}, {1e300, std::nullopt}, {245.9, 245'900'000}};
    for (const auto& c : cases) EXPECT_EQ(mc::seconds_to_micros(c.seconds), c.micros) << c.seconds;
}

}  // namespace
}  // namespace tavrelo::test
