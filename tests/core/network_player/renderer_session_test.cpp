// The renderer session monitor and the next-track hand-over against a
// scripted renderer of the test's own on 127.0.0.1: what the renderer
// answers poll by poll, and the events the page receives, in order.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/preload.hpp"
#include "core/network_player/renderer_session.hpp"
#include "core/network_player/renderer_state.hpp"
#include "helper/task/runtime.hpp"
#include "support/event_lines.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player {
namespace {

using namespace std::chrono_literals;
using test::LoopbackConnection;
using test::LoopbackHttpServer;
using test::SeenRequest;

// What all session tests share in this process. The handle is built from the event sink and the
// runtime's address, so both are declared before it.
struct SessionProcess {
    helper::task::Runtime runtime{2, 4};
    std::shared_ptr<test::EventLines> events = std::make_shared<test::EventLines>();
    AppHandle app{events, &runtime};
};
SessionProcess& process() {
    // Built on first use and kept until the process exits, so the recorded events pile up from
    // test to test. Each test therefore looks only at what came after its own starting mark.
    static SessionProcess p;
    return p;
}

// What the renderer answers to one poll: a transport state and a TrackURI,
// or a failure (an empty 500).
struct PollAnswer {
    // The state comes first so that a script can write PollAnswer{"STOPPED"} and keep every other
    // default.
    std::string state = "PLAYING";
    std::string track_uri;
    std::string duration = "0:03:00";
    bool fail = false;
    // Not zero by default, so that a plain PLAYING answer counts as a track that moves and does
    // not run into the stuck-track check.
    std::string rel_time = "0:00:01";
};

// A renderer whose answers depend only on the number of the poll. Each SOAP request is counted and
// its body kept under its action name, the two polling actions are answered from the script, and
// any other action gets a plain 200.
class ScriptedRenderer {
public:
    using Script = std::function<PollAnswer(int poll)>;

    explicit ScriptedRenderer(Script script)
        : script_(std::move(script)), server_([this](const SeenRequest& r, LoopbackConnection& c) { answer(r, c); }) {}

    RendererDevice device() const {
        RendererDevice d;
        d.id = "uuid:scripted";
        d.friendly_name = "Salon";
        d.avtransport_control_url = server_.url("/avt");
        // One second for connecting and for the whole request, so a request that hangs fails soon
        // instead of holding up the test.
        helper::http::ClientOptions options;
        options.request_timeout = 1000ms;
        options.connect_timeout = 1000ms;
        d.client = helper::http::HttpClient(options);
        return d;
    }
    int count(const std::string& action) {
        std::lock_guard lock(mutex_);
        // The subscript inserts a zero for an action not seen yet, so an action that was never
        // sent counts as 0. It also means that even this read changes the map and needs the lock.
        return counts_[action];
    }
    std::vector<std::string> bodies(const std::string& action) {
        std::lock_guard lock(mutex_);
        return bodies_[action];
    }

private:
    void answer(const SeenRequest& r, LoopbackConnection& c) {
        // The header holds a quoted name such as
        // "urn:schemas-upnp-org:service:AVTransport:1#Play". Cutting after the hash and dropping
        // the closing quote leaves Play. Without a hash, find gives npos, and adding 1 wraps to 0,
        // so the text is kept from its start.
        std::string action = r.headers.count("soapaction") ? r.headers.at("soapaction") : "";
        action = action.substr(action.find('#') + 1);
        if (!action.empty()) action.pop_back();
        int poll = 0;
        {
            std::lock_guard lock(mutex_);
            // Polls are numbered from 1 and separately for each action, so the state and position
            // requests of one cycle get the same number as long as every cycle sends both.
            poll = ++counts_[action];
            bodies_[action].push_back(r.body);
        }
        // Commands such as SetNextAVTransportURI end here, already counted and recorded, without
        // calling the script or using up a poll number.
        if (action != "GetTransportInfo" && action != "GetPositionInfo") return c.respond(200, "<ok/>");
        // Called outside the lock, so a script should work from its argument alone and keep no
        // state of its own.
        const PollAnswer a = script_(poll);
        if (a.fail) return c.respond(500, "");
        // The values go into the XML as they are, so a script that returns an address with an
        // ampersand has to write it as an entity itself.
        std::string inner = action == "GetTransportInfo"
                                ? "<CurrentTransportState>" + a.state + "</CurrentTransportState>"
                                : "<TrackURI>" + a.track_uri + "</TrackURI><RelTime>" + a.rel_time + "</RelTime><TrackDuration>" +
                                      a.duration + "</TrackDuration>";
        c.respond(200, "<s:Envelope><s:Body><u:R>" + inner + "</u:R></s:Body></s:Envelope>",
                  {{"Content-Type", "text/xml"}});
    }

    Script script_;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::vector<std::string>> bodies_;
    // Last member, so the handler finds the script, the mutex and the maps built, and stops
    // running before they are destroyed.
    LoopbackHttpServer server_;
};

class RendererSession : public ::testing::Test {
protected:
    // Polls every 5 ms and sets the time bound for a stuck track to 0, which leaves the number of
    // polls as the only condition. The tests can then count in polls and still finish quickly.
    void SetUp() override {
        helper::task::set_current_runtime(&process().runtime);
        renderer_poll_interval_ms.store(5);
        renderer_stuck_after_ms.store(0);
        // Marks where this test's events begin in the shared list.
        events_before_ = process().events->lines().size();
    }
    void TearDown() override {
        // Moving the generation on comes first: it tells a monitor still running to end, before
        // the state it works on is cleared. The settings below are shared by the whole process and
        // go back to their usual values for the next test.
        network_play_generation().fetch_add(1);
        auto& slot = network_player_state();
        std::lock_guard lock(slot.mutex);
        slot.state = {};
        renderer_poll_interval_ms.store(500);
        renderer_stuck_after_ms.store(10'000);
        audio_player::set_gapless_enabled(true);
        set_renderer_media_preparer({});
    }
    // Installs `device` as the session playing `path` and starts a monitor.
    std::uint64_t start(const RendererDevice& device, const std::string& path = "/music/song.flac",
                        bool live = false) {
        {
            auto& slot = network_player_state();
            std::lock_guard lock(slot.mutex);
            // Clears what an earlier run left, including a next track. A test that wants a next
            // track therefore has to set it after calling start.
            slot.state = {};
            slot.state.selected = device;
            slot.state.session = device;
            slot.state.current_track = RendererTrack{path, "http://127.0.0.1:9/stream/aaaa.flac", live};
        }
        // fetch_add returns the old value, so adding 1 gives the generation just made current. The
        // monitor is given that number, and any later increment makes it out of date.
        const auto generation = network_play_generation().fetch_add(1) + 1;
        start_renderer_session_monitor(&process().app, device, generation);
        return generation;
    }
    std::vector<std::string> events() {
        auto all = process().events->lines();
        // Only the events since the mark, in the order they were sent.
        return std::vector<std::string>(all.begin() + static_cast<long>(events_before_), all.end());
    }
    std::size_t events_before_ = 0;
};

TEST_F(RendererSession, PlayThenStopGivesOnePreparingAndOneEnd) {
    // Polls 1 to 3 say PLAYING and every later one STOPPED.
    ScriptedRenderer renderer([](int poll) { return PollAnswer{poll < 4 ? "PLAYING" : "STOPPED"}; });
    start(renderer.device());
    // Waits well past the first STOPPED at poll 4, so a second end event from one of the later
    // stopped polls would show up in the list.
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 10; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false", "playback-ended \"/music/song.flac\""}));
    // Each cycle costs the two polls and nothing else.
    network_play_generation().fetch_add(1);
    // The monitor may have been halted between the two requests of a cycle, so the counts are
    // compared until they agree rather than once.
    ASSERT_TRUE(test::eventually([&] {
        const int t = renderer.count("GetTransportInfo");
        return t == renderer.count("GetPositionInfo");
    }));
    // InstanceID 0 is the only argument of a poll.
    EXPECT_NE(renderer.bodies("GetPositionInfo").front().find("<InstanceID>0</InstanceID></u:GetPositionInfo>"),
              std::string::npos);
}

// A monitor follows the renderer part of the player it was started for,
// whichever player is current, and ends with that player.
TEST_F(RendererSession, AMonitorFollowsItsOwnPlayerAndEndsWithIt) {
    ScriptedRenderer renderer([](int) { return PollAnswer{"PLAYING"}; });
    audio_player::Player player;
    NetworkPlayerSlot& slot = player.renderer;
    // This player is not the current one. The test works directly on its slot, with the slot's own
    // interval, state and generation, instead of going through start.
    slot.poll_interval_ms.store(5);
    {
        std::lock_guard lock(slot.mutex);
        slot.state.selected = renderer.device();
        slot.state.session = renderer.device();
        slot.state.current_track = RendererTrack{"/music/own.flac", "http://127.0.0.1:9/stream/bbbb.flac", false};
    }
    const auto generation = slot.play_generation.fetch_add(1) + 1;
    // block_on holds its thread until the monitor returns, so it runs on a thread of its own while
    // the test watches the state.
    auto following = std::async(std::launch::async, [&] {
        process().runtime.block_on(
            renderer_session_monitor(&process().app, renderer.device(), generation, slot.task_scope()));
    });
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(slot.mutex);
        return slot.state.playback_started;
    }));
    {
        auto& current = network_player_state();
        std::lock_guard lock(current.mutex);
        // The player in the foreground must not be marked as playing by a monitor that belongs to
        // another one.
        EXPECT_FALSE(current.state.playback_started);
    }
    // No generation is changed here: ending the player has to be enough to end its monitor.
    player.end();
    // The monitor ends at its next step, whatever is under way on the pool.
    ASSERT_EQ(following.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Ending the player is not the end of a track, so no playback-ended follows.
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false"}));
}

// Stopped, or transitioning for good: both are a start that never came.
TEST_F(RendererSession, ARendererThatNeverStartsIsReportedOnceAtTheTwentiethPoll) {
    for (const std::string state : {"STOPPED", "TRANSITIONING"}) {
        SCOPED_TRACE(state);
        // Both states run within one SetUp, so the mark is moved by hand or the second round would
        // see the first round's events.
        events_before_ = process().events->lines().size();
        ScriptedRenderer renderer([state](int) { return PollAnswer{state}; });
        start(renderer.device());
        // Stops just short of the limit: with 19 requests seen, the 20th poll that triggers the
        // report has not been judged yet.
        ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 19; }));
        EXPECT_TRUE(events().empty()) << "nothing before the 20th poll";
        // Ten polls beyond the limit leave room for a repeated report to appear.
        ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 30; }));
        // The page is released from its preparing state first and told of the failure after it.
        EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false",
                                                      "network-player-error \"Salon n'a pas démarré la lecture\""}));
        // Ends this round's monitor before its renderer is destroyed at the end of the loop body,
        // so that it cannot go on into the next round.
        network_play_generation().fetch_add(1);
    }
}

// A renderer that cannot decode the track says PLAYING at 0:00 for ever:
// after 20 polls the track is reported unplayable and ended (the page moves
// on, as after a local track that fails), once, and the stop that follows
// is no end of its own.
TEST_F(RendererSession, PlayingAtZeroForTwentyPollsIsATrackThatCannotPlay) {
    ScriptedRenderer renderer([](int poll) {
        // Says PLAYING up to poll 29 and STOPPED from poll 30, so the stop arrives after the track
        // was given up at poll 20.
        PollAnswer a{poll < 30 ? "PLAYING" : "STOPPED"};
        a.rel_time = "0:00:00";
        return a;
    });
    start(renderer.device());
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 19; }));
    // PLAYING alone already ends the preparing state, even while the position stays at zero.
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false"})) << "nothing before the 20th poll";
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 40; }));
    // The error carries the full path for the page and only the file name in its message. A single
    // playback-ended shows that the stop from poll 30 on added none.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "playback-preparing false",
                            "playback-error {\"path\":\"/music/song.flac\",\"message\":\"Impossible de lire « song.flac » "
                            ": Salon ne parvient pas à lire ce morceau (toujours à 0:00)\"}",
                            "playback-ended \"/music/song.flac\""}));
}

// Shortened polls do not shorten the wait: a renderer at 0:00 for many quick
// polls, but for less than the time bound, is still starting (a loaded
// machine, a long preroll), as the real renderer tests saw.
TEST_F(RendererSession, ManyQuickPollsAtZeroWithinTheTimeBoundAreNoFailure) {
    // The poll count and the time bound must both be passed. Here 59 polls at zero go well beyond
    // 20 polls but, at 5 ms apart, stay far below 60 seconds.
    renderer_stuck_after_ms.store(60'000);
    ScriptedRenderer renderer([](int poll) {
        PollAnswer a{"PLAYING"};
        a.rel_time = poll < 60 ? "0:00:00" : "0:00:01";
        return a;
    });
    start(renderer.device());
    // Ten polls past the first moving position, so a late failure report would still be caught.
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 70; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false"}));
}

// What is no stuck track: a slow start that moves before the 20th poll, a
// pause at 0:00 in between, a renderer without RelTime, a station.
TEST_F(RendererSession, APositionThatMovesLatePausesOrIsUnknownIsNoFailure) {
    // The live flag is part of the case because a station is told from a file by its session, not
    // by anything the renderer answers.
    struct Case {
        std::string name;
        std::function<PollAnswer(int)> script;
        bool live = false;
    };
    const std::vector<Case> cases{
        {"moves at the 19th poll",
         [](int poll) {
             PollAnswer a{"PLAYING"};
             // Zero for 18 polls, then one second: the last chance to move before the 20th poll.
             a.rel_time = poll < 19 ? "0:00:00" : "0:00:01";
             return a;
         }},
        {"paused at 0:00 in between",
         [](int poll) {
             // 11 and 15 polls at 0:00 around a pause, then paused for good.
             PollAnswer a{(poll >= 12 && poll < 15) || poll >= 30 ? "PAUSED_PLAYBACK" : "PLAYING"};
             // The two PLAYING stretches add up to 26 polls at zero, more than the limit, yet
             // neither reaches 20. The case passes only if the pause starts the count again.
             a.rel_time = "0:00:00";
             return a;
         }},
        {"no RelTime",
         [](int) {
             PollAnswer a{"PLAYING"};
             // A position that cannot be read is not the same as a position of zero, so it must
             // not be counted.
             a.rel_time = "NOT_IMPLEMENTED";
             return a;
         }},
        {"a station",
         [](int) {
             PollAnswer a{"PLAYING"};
             // Zero for ever, as in the stuck-track test. Only the live flag of this case keeps it
             // from being reported.
             a.rel_time = "0:00:00";
             return a;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_before_ = process().events->lines().size();
        ScriptedRenderer renderer(c.script);
        start(renderer.device(), "/music/song.flac", c.live);
        // All cases run to the same 34 polls, past the limit of 20 and past the final pause that
        // begins at poll 30.
        ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 34; }));
        EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false"}));
        network_play_generation().fetch_add(1);
    }
}

TEST_F(RendererSession, AfterAStopRequestStoppedIsNeitherAnEndNorAFailure) {
    ScriptedRenderer renderer([](int poll) { return PollAnswer{poll < 3 ? "PLAYING" : "STOPPED"}; });
    start(renderer.device());
    // The first event shows that the monitor has seen PLAYING, so the stop is requested on a
    // playback that is under way.
    ASSERT_TRUE(test::eventually([&] { return !events().empty(); }));
    {
        auto& slot = network_player_state();
        std::lock_guard lock(slot.mutex);
        // Set under the slot's lock, as the monitor works on the same state. From then on STOPPED
        // is the expected answer and not news for the page.
        slot.state.stop_requested = true;
    }
    // Long enough for more than 20 stopped polls, so the report of a start that never came is
    // ruled out along with the end event.
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 30; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false"}));
}

TEST_F(RendererSession, TenFailedPollsInARowLoseTheRendererOnce) {
    // Nine failures, one answer, then failures for good.
    ScriptedRenderer renderer([](int poll) {
        // A paused state sends no event of its own, so the one good answer leaves the list empty.
        PollAnswer a{"PAUSED_PLAYBACK"};
        // Polls 1 to 9 fail, poll 10 succeeds and clears the count, and polls 11 to 19 make nine
        // again. The tenth failure in a row is poll 20, so nothing may be reported at 19.
        a.fail = poll != 10;
        return a;
    });
    start(renderer.device());
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 19; }));
    EXPECT_TRUE(events().empty());
    // The monitor goes on polling after the loss, which lets this wait reach 40 requests and shows
    // that the event is not repeated.
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 40; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"network-player-lost \"Salon\""}));
}

TEST_F(RendererSession, TheHandedOverTrackIsFollowedByItsToken) {
    ScriptedRenderer renderer([](int poll) {
        PollAnswer a{"PLAYING"};
        if (poll >= 3) {
            // Differs from the address handed over by its query, so comparing whole addresses
            // would miss it. The token "bbbb", taken from the last path segment, is the same in
            // both.
            a.track_uri = "http://127.0.0.1:9/stream/bbbb.flac?x=1&amp;y=2";
            a.duration = "NOT_IMPLEMENTED";
        }
        return a;
    });
    start(renderer.device());
    {
        auto& slot = network_player_state();
        std::lock_guard lock(slot.mutex);
        // Set after start, which clears the whole state. The renderer names this track from its
        // third poll on.
        slot.state.next_track = RendererTrack{"/music/next.flac", "http://127.0.0.1:9/stream/bbbb.flac"};
        slot.state.announced_next_path = "/music/next.flac";
    }
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 8; }));
    // Passing to the next track gives track-advanced alone, without a playback-ended for the first
    // one.
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false", "track-advanced \"/music/next.flac\""}));
    auto& slot = network_player_state();
    std::lock_guard lock(slot.mutex);
    ASSERT_TRUE(slot.state.current_track);
    // The advance moves the next track into the current place and empties both next fields, so the
    // same track cannot be advanced to twice.
    EXPECT_EQ(slot.state.current_track->path, "/music/next.flac");
    EXPECT_FALSE(slot.state.next_track);
    EXPECT_FALSE(slot.state.announced_next_path);
    EXPECT_EQ(slot.state.duration_secs, 0.0) << "reset by the advance; the reply carried no duration";
}

// A renderer that stops its sink for a moment as it moves to the handed-over
// track goes on playing it: that stop is not the end, the later one is.
TEST_F(RendererSession, AStopForAMomentAfterTheHandOverIsNotTheEnd) {
    ScriptedRenderer renderer([](int poll) {
        // Stops at poll 4, one poll after the new address first appears, plays again from 5 to 9,
        // and stops for good from 10.
        PollAnswer a{poll == 4 || poll >= 10 ? "STOPPED" : "PLAYING"};
        if (poll >= 3) a.track_uri = "http://127.0.0.1:9/stream/bbbb.flac";
        return a;
    });
    start(renderer.device());
    {
        auto& slot = network_player_state();
        std::lock_guard lock(slot.mutex);
        slot.state.next_track = RendererTrack{"/music/next.flac", "http://127.0.0.1:9/stream/bbbb.flac"};
    }
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 9; }));
    // The momentary stop lies well behind by now and has left no event.
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false", "track-advanced \"/music/next.flac\""}));
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 16; }));
    // The end names the track handed over, which shows that the advance also changed what the
    // monitor holds to be playing.
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing false", "track-advanced \"/music/next.flac\"",
                                                  "playback-ended \"/music/next.flac\""}));
}

TEST_F(RendererSession, ANewGenerationEndsTheMonitorSilently) {
    ScriptedRenderer renderer([](int) { return PollAnswer{"STOPPED"}; });
    start(renderer.device());
    ASSERT_TRUE(test::eventually([&] { return renderer.count("GetTransportInfo") >= 2; }));
    // Done long before the 20th poll, so a monitor that ignored the new generation would go on and
    // send its failure report.
    network_play_generation().fetch_add(1);
    // At most the cycle in flight finishes.
    ASSERT_TRUE(test::eventually([&] {
        const int before = renderer.count("GetTransportInfo");
        // Fifty milliseconds are ten polling intervals, so an unchanged count means that the
        // monitor has ended and is not just between two polls.
        std::this_thread::sleep_for(50ms);
        return renderer.count("GetTransportInfo") == before;
    }));
    EXPECT_TRUE(events().empty());
}

// The next-track hand-over: newest announcement wins, a repeated one sends
// nothing, none (or gapless off) withdraws.
TEST_F(RendererSession, HandOverFollowsTheAnnouncements) {
    ScriptedRenderer renderer([](int) { return PollAnswer{"PLAYING"}; });
    const auto device = renderer.device();
    {
        auto& slot = network_player_state();
        std::lock_guard lock(slot.mutex);
        // No monitor is started in this test: the hand-over needs just a selected device and a
        // current track.
        slot.state = {};
        slot.state.selected = device;
        slot.state.current_track = RendererTrack{"/music/a.flac", "http://h/stream/a.flac"};
    }
    set_renderer_media_preparer([](const RendererDevice&, const std::string& path) {
        PreparedRendererMedia m;
        m.track = RendererTrack{path, "http://h/stream/" + path.substr(path.rfind('/') + 1)};
        m.stream_url = m.track.stream_url;
        m.metadata = "<DIDL-Lite>" + path + "</DIDL-Lite>";
        return std::variant<PreparedRendererMedia, std::string>(m);
    });
    auto run = [&](std::optional<std::string> path) {
        // Announcing gives a ticket and the hand-over presents it again. The hand-over runs to its
        // end inside block_on, so the counts can be checked right after without waiting.
        const auto ticket = announce_next_on_renderer(path);
        process().runtime.block_on(hand_over_next_on_renderer(path, ticket));
    };
    auto next_path = [&]() -> std::string {
        auto& slot = network_player_state();
        std::lock_guard lock(slot.mutex);
        return slot.state.next_track ? slot.state.next_track->path : "<none>";
    };

    run("/music/b.flac");
    EXPECT_EQ(renderer.count("SetNextAVTransportURI"), 1);
    EXPECT_EQ(next_path(), "/music/b.flac");
    // Paths are compared in a normal form, so the doubled slash does not make this a new track and
    // no request is sent.
    run("/music//b.flac");  // the same track, written otherwise
    EXPECT_EQ(renderer.count("SetNextAVTransportURI"), 1);

    // A newer announcement while the older one prepares: the older drops.
    const auto old_ticket = announce_next_on_renderer("/music/c.flac");
    const auto new_ticket = announce_next_on_renderer("/music/d.flac");
    // The ticket for "c" was overtaken by the one for "d", so the hand-over gives up before it
    // sends anything and the count stays at 1.
    process().runtime.block_on(hand_over_next_on_renderer("/music/c.flac", old_ticket));
    EXPECT_EQ(renderer.count("SetNextAVTransportURI"), 1);
    process().runtime.block_on(hand_over_next_on_renderer("/music/d.flac", new_ticket));
    EXPECT_EQ(renderer.count("SetNextAVTransportURI"), 2);
    EXPECT_EQ(next_path(), "/music/d.flac");

    run(std::nullopt);  // withdrawn with an empty URI
    EXPECT_EQ(renderer.count("SetNextAVTransportURI"), 3);
    // An empty NextURI is what tells the renderer to forget the track it was given.
    EXPECT_NE(renderer.bodies("SetNextAVTransportURI").back().find("<NextURI></NextURI>"), std::string::npos);
    EXPECT_EQ(next_path(), "<none>");
    run(std::nullopt);  // nothing pending: nothing sent
    EXPECT_EQ(renderer.count("SetNextAVTransportURI"), 3);

    audio_player::set_gapless_enabled(false);
    // With gapless off an announcement counts as none. Nothing is pending at this point, so there
    // is nothing to withdraw either and the count stays at 3.
    run("/music/e.flac");
    EXPECT_EQ(renderer.count("SetNextAVTransportURI"), 3);
    EXPECT_EQ(next_path(), "<none>");
}

TEST(RendererTransportText, StatesAndTokens) {
    // White space around the state is ignored, but its case matters: "playing" in lower case is
    // unknown, as is a missing state. Both kinds of pause give the same result.
    const std::vector<std::pair<std::optional<std::string>, RendererTransport>> states{
        {"PLAYING", RendererTransport::playing},          {" PAUSED_PLAYBACK\n", RendererTransport::paused},
        {"PAUSED_RECORDING", RendererTransport::paused},  {"STOPPED", RendererTransport::stopped},
        {"TRANSITIONING", RendererTransport::transitioning}, {"NO_MEDIA_PRESENT", RendererTransport::no_media},
        {"playing", RendererTransport::unknown},          {std::nullopt, RendererTransport::unknown}};
    for (const auto& [text, state] : states) EXPECT_EQ(parse_transport_state(text), state) << text.value_or("<none>");
    // The token is the last path segment without its extension and query. A bare word is its own
    // token, and an address that ends in a slash has none.
    EXPECT_EQ(renderer_uri_token("http://h:1/stream/abc.flac?x=1"), "abc");
    EXPECT_EQ(renderer_uri_token("abc"), "abc");
    EXPECT_EQ(renderer_uri_token("http://h/a.b/"), "");
}

TEST(RendererRadioMime, ByAddressThenCodec) {
    // A playlist extension in the address wins over the codec, whatever its case and whatever
    // query follows it, so the first entry ignores "mp3". Otherwise the codec decides, and one
    // that is not recognised, such as "wma", falls back to audio/mpeg.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"http://h/live.M3U8?token=1", "mp3", "application/vnd.apple.mpegurl"},
        {"http://h/live", "aac+", "audio/aac"},
        {"http://h/live", "opus", "application/ogg"},
        {"http://h/live", "flac", "audio/flac"},
        {"http://h/live", "wma", "audio/mpeg"}};
    for (const auto& [url, codec, mime] : cases) EXPECT_EQ(radio_mime_for_renderer(url, codec), mime) << url << codec;
}

}  // namespace
}  // namespace tavrelo::core::network_player
