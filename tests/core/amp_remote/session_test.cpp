/*
 * Runs real amplifier sessions against simulated amplifiers on loopback addresses and checks both
 * ends: the messages the amplifier received and the view and events the program published. A test
 * starts a session, waits until an observable condition holds, and then compares exact values. The
 * session and the event capture are shared by the process, so the fixture resets them around each
 * test. Times are compared as lower bounds, because a slow machine can delay a message but cannot
 * make it come early.
 */
#include "core/amp_remote/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <boost/json.hpp>

#include "app/app_handle.hpp"
#include "core/amp_remote/amp_remote_switch.hpp"
#include "core/amp_remote/onkyo.hpp"
#include "core/audio_player/event_capture.hpp"
#include "entity/record/record.hpp"
#include "helper/task/runtime.hpp"
#include "support/amp_simulators.hpp"
#include "support/amp_test_process.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace core::amp_remote;
using namespace std::chrono_literals;
using Protocol = FakeAmplifier::Protocol;

AmpTestProcess& process() { return amp_test_process(); }

// There is one current session for the whole process: starting another replaces it, and starting
// with no amplifier ends it. The tests therefore cannot run side by side within a process.
class AmpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        helper::task::set_current_runtime(&process().runtime);
        // Short waits keep the tests quick, and several checks depend on these numbers: the
        // keep-alive bound of the first test and the time scale of the repeated-state test both
        // use 400 ms.
        set_amp_session_timings({.connect_timeout = 1000ms, .reconnect_wait = 300ms, .keepalive_period = 400ms,
                                 .rediscovery_window = 10ms});
        set_amp_discovery({});
        // Cleared after the setup calls, so that events of an earlier test are not counted in this
        // one.
        process().events->clear();
    }
    void TearDown() override {
        start_amp_session(std::nullopt);
        set_amp_discovery({});
    }

    // The amplifier record points at the simulator's own address and port, which is what makes the
    // session connect to it.
    static entity::Amp amp_at(const FakeAmplifier& server, entity::AmpBrand brand) {
        return {brand == entity::AmpBrand::Denon ? "denon:0005CD" : "onkyo:0009B0", "Salon", brand, "AVR",
                server.ip(), server.port()};
    }
    // No value means that there is no session. A session that is not connected still has a view,
    // with `connected` false.
    static std::optional<entity::AmpView> view() {
        auto snapshot = amp_view_snapshot();
        if (!snapshot) return std::nullopt;
        return snapshot->first;
    }
    static bool connected() {
        auto v = view();
        return v && v->state.connected;
    }
    static int state_events() { return process().events->count("amp-remote-state"); }
    // JSON null is the answer before the first event as well as after a published null, so callers
    // test `is_object()` before they look inside.
    static boost::json::value last_state() { return process().events->last("amp-remote-state").value_or(nullptr); }
    // The outcome tells whether the command was accepted for sending. Its effect on the amplifier
    // has to be awaited separately.
    static AmpSendOutcome send(std::string_view json) {
        return send_amp_command(entity::record::from_json_text<entity::AmpCommand>(json)).outcome;
    }
};

// The order matters, as the first test compares it message by message; the repeated-state test
// uses the same list to collect a complete set of replies.
const std::vector<std::string> kSessionDenonQueries = {"PW?", "ZM?",   "MV?",     "MU?",     "SI?",     "MS?", "PSBAS ?",
                                                "PSTRE ?", "Z2?", "Z2MU?", "SSFUN ?", "SSSOD ?", "NSE"};

// The gaps are measured from a time taken before the session could send:
// the test amplifier stamps lines when it reads them, so a late reader
// makes a stamp later (and lines read together share one), never earlier.
TEST_F(AmpSessionTest, DenonSessionQueriesPublishesSendsKeepsAliveAndReconnects) {
    FakeAmplifier denon("127.0.0.2", Protocol::denon_lines, denon_simulator());
    LogCapture log;
    const auto started = FakeAmplifier::Clock::now();
    start_amp_session(amp_at(denon, entity::AmpBrand::Denon));

    // At least 13, not exactly 13, since a keep-alive can arrive before the condition is looked
    // at. The comparison below takes the first 13 for the same reason.
    ASSERT_TRUE(eventually([&] { return denon.messages().size() >= 13; }));
    auto first = denon.messages();
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 13), kSessionDenonQueries);
    auto received = denon.received();
    // The thirteenth query has twelve gaps of 60 ms before it, so it cannot come earlier than 720
    // ms after the start.
    EXPECT_GE(received[12].at - started, 12 * 60ms);  // the gap after every query

    // The list lines and the second zone come from different replies. Waiting for one of them
    // alone would let the exact comparisons below run on a half-filled view.
    ASSERT_TRUE(eventually([&] {
        auto v = last_state();
        return v.is_object() && v.at("state").at("net").at("lines").as_array().size() == 3 &&
               v.at("state").at("zone2").is_object();
    }));
    // The published payload has the view's keys; the view itself is
    // checked in the record's own text form.
    auto published = last_state().as_object();
    EXPECT_EQ(published.size(), 3u);
    EXPECT_EQ(published.begin()->key(), "amp");
    EXPECT_TRUE(published.at("state").at("connected").as_bool());
    auto current = *view();
    EXPECT_EQ(entity::record::to_json_text(current.amp),
              R"({"id":"denon:0005CD","name":"Salon","brand":"denon","model":"AVR","ip":"127.0.0.2","port":)" +
                  std::to_string(denon.port()) + "}");
    EXPECT_EQ(entity::record::to_json_text(current.caps),
              R"({"inputs":[{"id":"CD","name":"My CD"},{"id":"TV","name":"Television"}],"modes":[{"id":"STEREO","name":"Stereo"},)"
              R"({"id":"DIRECT","name":"Direct"},{"id":"PURE DIRECT","name":"Pure Direct"},{"id":"MCH STEREO","name":"Multi Ch Stereo"},)"
              R"({"id":"AUTO","name":"Auto"},{"id":"MOVIE","name":"Movie"},{"id":"MUSIC","name":"Music"},{"id":"GAME","name":"Game"}],)"
              R"("volume_max":80.0,"volume_step":0.5,"tone":{"min":-6,"max":6,"step":1},"zone2":true})");
    EXPECT_EQ(entity::record::to_json_text(current.state),
              R"({"connected":true,"main":{"power":true,"volume":45.5,"muted":false,"input":"CD"},)"
              R"("zone2":{"power":false,"volume":30.0,"muted":false,"input":"TV"},"mode":{"id":"STEREO","name":"Stereo"},)"
              R"("bass":0,"treble":0,"net":{"title":"Internet Radio","count":0,"cursor":1,"lines":[{"text":"Favorites","kind":"folder"},)"
              R"({"text":"Jazz FM","kind":"track"},{"text":"Rock FM","kind":"track"}],"playback":false,"track":"","artist":"",)"
              R"("album":"","time":"","status":"","cover_rev":0}})");

    // The first keep-alive comes one period after the queries and their gaps.
    ASSERT_TRUE(eventually([&] { return denon.messages().size() >= 14; }));
    received = denon.received();
    EXPECT_EQ(received[13].message, "PW?");
    // Thirteen gaps and one period: 780 + 400 = 1180 ms at the earliest.
    EXPECT_GE(received[13].at - started, 13 * 60ms + 400ms);

    // A command and the lines the amplifier must receive for it, in order and with nothing else
    // except keep-alives.
    struct Case {
        std::string_view command;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {R"({"type":"volume","zone":"main","value":45.3})", {"MV455"}},
        {R"({"type":"volume","zone":"main","value":100})", {"MV80"}},
        {R"({"type":"power","zone":"zone2","on":true})", {"Z2ON"}},
        {R"({"type":"volume","zone":"zone2","value":30.4})", {"Z230"}},
        {R"({"type":"bass","value":3})", {"PSTONE CTRL ON", "PSBAS 53", "PSBAS ?", "PSTRE ?"}},
        {R"({"type":"input","zone":"main","id":"SAT/CBL"})", {"SISAT/CBL"}},
        {R"({"type":"net_select","line":4})", {"NS91", "NS91", "NS91", "NS94", "NSE"}},
        {R"({"type":"mute","zone":"main","on":true})", {"MUON"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Cleared before the time is taken and the command is sent, so that the lines found
        // afterwards belong to this command.
        denon.clear_received();
        const auto sent = FakeAmplifier::Clock::now();
        ASSERT_EQ(send(c.command), AmpSendOutcome::queued);
        ASSERT_TRUE(eventually([&] {
            auto m = denon.messages();
            // A keep-alive can fall between the lines of a command. It is removed before counting,
            // or the wait could end one line too soon.
            std::erase(m, "PW?");
            return m.size() >= c.lines.size();
        }));
        auto lines = denon.messages();
        std::erase(lines, "PW?");
        EXPECT_EQ(lines, c.lines);
        // The bass case is the one with four lines; three gaps of 60 ms lie before its last line.
        if (c.lines.size() == 4) {
            auto r = denon.received();
            std::erase_if(r, [](auto& x) { return x.message == "PW?"; });
            EXPECT_GE(r[3].at - sent, 180ms);
        }
    }
    // The simulator answers commands with its new state, so this waits for the round trip and not
    // just for the sending.
    ASSERT_TRUE(eventually([&] { return view()->state.main.muted && view()->state.bass == 3; }));
    EXPECT_EQ(view()->state.main.volume, 80.0f);
    EXPECT_EQ(view()->state.main.input, "SAT/CBL");

    // The amplifier hangs up: one log line, `connected` false published,
    // commands refused, and a new connection after the wait.
    denon.close_clients();
    ASSERT_TRUE(eventually([&] { return !connected(); }));
    EXPECT_FALSE(last_state().at("state").at("connected").as_bool());
    EXPECT_EQ(log.messages("tavrelo_lib::core::amp_remote::session").back(),
              "🎛️  Salon : connexion perdue (fermée par l'ampli)");
    auto refused = send_amp_command(entity::record::from_json_text<entity::AmpCommand>(R"({"type":"nav","key":"up"})"));
    EXPECT_EQ(refused.outcome, AmpSendOutcome::not_connected);
    EXPECT_EQ(refused.amp_name, "Salon");
    // The second connection on the same simulator shows that the session came back by itself,
    // without a new start.
    ASSERT_TRUE(eventually([&] { return denon.connections() == 2 && connected(); }));
}

TEST_F(AmpSessionTest, ShortReadsCrLfRepeatsAndOverlongDataPublishNothingNew) {
    FakeAmplifier denon("127.0.0.2", Protocol::denon_lines, denon_simulator());
    // Line ends of two characters and replies cut into small writes must lead to the same view as
    // plain ones, without an extra input from a broken line.
    denon.set_crlf(true);
    denon.set_split_writes(true);
    start_amp_session(amp_at(denon, entity::AmpBrand::Denon));
    auto published_volume = [] {
        auto v = last_state();
        // -1 stands for no published volume yet, which is different from each volume used in this
        // test.
        if (!v.is_object() || !v.at("state").at("main").at("volume").is_number()) return -1.0;
        return v.at("state").at("main").at("volume").to_number<double>();
    };
    ASSERT_TRUE(eventually([&] {
        auto v = last_state();
        return v.is_object() && v.at("state").at("net").at("lines").as_array().size() == 3;
    }));
    EXPECT_EQ(published_volume(), 45.5);
    EXPECT_EQ(view()->caps.inputs.size(), 2u);

    // Half a line publishes nothing; its end does.
    denon.set_silent(true);
    const int before = state_events();
    denon.send_raw("MV4");
    denon.send_raw("0\r");
    ASSERT_TRUE(eventually([&] { return published_volume() == 40; }));
    // Exactly one event for the two writes: the half line "MV4" must not be taken for a volume of
    // its own.
    EXPECT_EQ(state_events(), before + 1);

    // The same state again and again, and caps alone, publish nothing.
    for (int i = 0; i < 100; ++i) denon.send_raw("MV40\rPWON\rSSFUNDVD Disc\r");
    denon.send_raw(std::string(1100 * 1024, 'x'));  // no CR: dropped at the cap
    // The leading carriage return ends the overlong data, so "MV30" is read as a line of its own.
    denon.send_raw("\rMV30\r");
    ASSERT_TRUE(eventually([&] { return published_volume() == 30; }));
    // One event for volume 40 and one for 30, with none for the hundred repeats, the new input or
    // the dropped data.
    EXPECT_EQ(state_events(), before + 2);
    EXPECT_EQ(view()->caps.inputs.size(), 3u);
    // Overlong data is discarded without giving up the connection.
    EXPECT_EQ(denon.connections(), 1);
}

// An amplifier that repeats its whole state 100 times a second for a minute
// causes no event. The minute runs at the fixture's keep-alive scale (30 s
// to 400 ms, 1/75): 6,000 repeats in 800 ms, across two keep-alives and
// their replies.
TEST_F(AmpSessionTest, AStateRepeatedForAMinutePublishesNothing) {
    FakeAmplifier denon("127.0.0.2", Protocol::denon_lines, denon_simulator());
    start_amp_session(amp_at(denon, entity::AmpBrand::Denon));
    ASSERT_TRUE(eventually([&] {
        auto v = last_state();
        return v.is_object() && v.at("state").at("net").at("lines").as_array().size() == 3 &&
               v.at("state").at("zone2").is_object();
    }));
    // A second simulator supplies the replies, so collecting them does not touch the one the
    // session is talking to.
    auto reference = denon_simulator();
    std::string state;
    for (const std::string& query : kSessionDenonQueries)
        for (const std::string& reply : reference(query)) state += denon.frame(reply);
    const int before = state_events();
    // The keep-alives awaited after the loop are then ones received since this point.
    denon.clear_received();

    constexpr int kScale = 75;
    constexpr auto kRound = 10ms;  // 100 repeats a second, 75 times faster
    // 60,000 ms divided by 75 is 800 ms, which makes 80 rounds of 10 ms.
    const auto minute = std::chrono::duration_cast<std::chrono::milliseconds>(60s) / kScale;
    std::string burst;
    // Each round carries 100 × 75 × 10 / 1000 = 75 copies of the state, and 80 rounds give the
    // 6,000 repeats. The products come before the division, so nothing is lost to integer
    // rounding.
    for (int i = 0; i < 100 * kScale * kRound.count() / 1000; ++i) burst += state;
    auto next = FakeAmplifier::Clock::now();
    const auto end = next + minute;
    int repeats = 0;
    while (next < end) {
        denon.send_raw(burst);
        repeats += 100 * kScale * static_cast<int>(kRound.count()) / 1000;
        // The next time is counted from the previous one and not from now. A late round is made up
        // for, and the number of rounds stays at 80.
        next += kRound;
        std::this_thread::sleep_until(next);  // the simulator's pace, not a wait for the session
    }
    EXPECT_EQ(repeats, 6000);
    ASSERT_TRUE(eventually([&] { return std::ranges::count(denon.messages(), "PW?") >= 2; }));

    // A change after the repeats is the one event: every repeat was read.
    denon.send_raw(denon.frame("MV30"));
    ASSERT_TRUE(eventually([&] { return view()->state.main.volume == 30.0f; }));
    EXPECT_EQ(state_events(), before + 1);
    EXPECT_EQ(denon.connections(), 1);
}

TEST_F(AmpSessionTest, RefusedAmplifierIsFoundAgainAtItsNewAddress) {
    FakeAmplifier old_place("127.0.0.2", Protocol::denon_lines, denon_simulator());
    FakeAmplifier new_place("127.0.0.3", Protocol::denon_lines, denon_simulator());
    const entity::Amp amp = amp_at(old_place, entity::AmpBrand::Denon);
    // The copy keeps the id and changes the address, as an amplifier does when the network gives
    // it a new one.
    entity::Amp moved = amp;
    moved.ip = new_place.ip();
    moved.port = new_place.port();
    // Counted inside the search and read by the test, hence atomic.
    std::atomic<int> searches{0};
    set_amp_discovery([&](std::chrono::milliseconds) -> boost::asio::awaitable<std::vector<entity::Amp>> {
        ++searches;
        // Another amplifier at the same address is listed first. Taking the first result, or
        // matching by address, would pick the wrong one; the id has to decide.
        entity::Amp other = moved;
        other.id = "denon:other";
        co_return std::vector<entity::Amp>{other, moved};
    });
    LogCapture log;
    start_amp_session(amp);
    ASSERT_TRUE(eventually([&] { return connected(); }));
    // As long as the known address answers, no search is made.
    EXPECT_EQ(searches.load(), 0);

    old_place.refuse(true);
    ASSERT_TRUE(eventually([&] { return new_place.connections() == 1 && connected(); }));
    EXPECT_EQ(searches.load(), 1);  // after the second failed attempt
    // The view must name the new address, and not just the connection use it.
    EXPECT_EQ(view()->amp.ip, "127.0.0.3");
    EXPECT_EQ(view()->amp.port, new_place.port());
    EXPECT_TRUE(log.contains("🎛️  Salon retrouvé à une nouvelle adresse : 127.0.0.2 → 127.0.0.3"));
    if (!process().hook_ours) return;  // another test of this process filled the hook first
    // The list is filled by the relocation hook, so it is read under the same mutex.
    std::lock_guard lock(process().relocated_mutex);
    ASSERT_FALSE(process().relocated.empty());
    EXPECT_EQ(entity::record::to_json_text(process().relocated.back()), entity::record::to_json_text(moved));
}

TEST_F(AmpSessionTest, OnkyoSessionReadsQuirkyFramesCoverAndSendsFrames) {
    FakeAmplifier onkyo("127.0.0.2", Protocol::eiscp, onkyo_simulator());
    onkyo.set_iscp_quirks(true);
    start_amp_session(amp_at(onkyo, entity::AmpBrand::Onkyo));
    ASSERT_TRUE(eventually([&] { return onkyo.received().size() >= 17; }));
    // A separate driver gives the expected queries. They are compared as raw bytes, which covers
    // the headers as well as the texts.
    IscpDriver reference;
    auto expected = reference.status_queries();
    auto received = onkyo.received();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(received[i].raw, expected[i]) << i;

    // The time is the last thing the session asks for, so once it and the three lines are there
    // the earlier answers can be compared.
    ASSERT_TRUE(eventually([&] {
        auto v = view();
        return v && v->state.net.time == "00:10 / 03:20" && v->state.net.lines.size() == 3;
    }));
    // A copy of the view, so both comparisons look at the same moment even if another reply
    // arrives.
    auto v = *view();
    EXPECT_EQ(entity::record::to_json_text(v.caps),
              R"({"inputs":[{"id":"2B","name":"NET"},{"id":"23","name":"CD"}],"modes":[{"id":"00","name":"Stereo"},)"
              R"({"id":"01","name":"Direct"},{"id":"11","name":"Pure Audio"},{"id":"0C","name":"All Ch Stereo"},)"
              R"({"id":"MOVIE","name":"Movie/TV"},{"id":"MUSIC","name":"Music"},{"id":"GAME","name":"Game"}],)"
              R"("volume_max":82.0,"volume_step":0.5,"tone":{"min":-10,"max":10,"step":2},"zone2":true})");
    EXPECT_EQ(entity::record::to_json_text(v.state),
              R"({"connected":true,"main":{"power":true,"volume":40.0,"muted":false,"input":"2B"},)"
              R"("zone2":{"power":false,"volume":10.0,"muted":false,"input":"23"},"mode":{"id":"0C","name":"All Ch Stereo"},)"
              R"("bass":0,"treble":0,"net":{"title":"My Music","count":3,"cursor":0,"lines":[{"text":"Artists","kind":"item"},)"
              R"({"text":"Albums","kind":"album"},{"text":"Jazz","kind":"folder"}],"playback":false,"track":"Song",)"
              R"("artist":"Singer","album":"Record","time":"00:10 / 03:20","status":"stop","cover_rev":0}})");

    // A cover in pieces: the cover event comes before the state that
    // carries its revision.
    // The first answers' last state can still be on its way (revision 0),
    // so the order is read from the cover event on.
    const auto cover_rev = [](const std::string& state) {
        return boost::json::parse(state).at("state").at("net").at("cover_rev").as_int64();
    };
    // Cleared before the pieces are sent, so that the cover event found below is the one caused by
    // them.
    process().events->clear();
    onkyo.send({"NJA10FFD8", "NJA11FFE0", "NJA12FFD9"});
    ASSERT_TRUE(eventually([&] {
        for (const auto& [name, payload] : process().events->copy())
            if (name == "amp-remote-state" && cover_rev(payload) == 1) return true;
        return false;
    }));
    // The order is read from a copy, since the session can go on publishing while the test walks
    // through the list.
    auto events = process().events->copy();
    const auto cover = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.first == "amp-remote-cover"; });
    ASSERT_NE(cover, events.end());
    // The payload is a JSON string, hence the quotes; the direct call below returns the same
    // address without them. Six bytes make eight base64 characters, so there is no padding.
    EXPECT_EQ(cover->second, R"("data:image/jpeg;base64,/9j/4P/Z")");
    // A state published before the cover must still carry revision 0; revision 1 there would
    // announce a picture that listeners had not received.
    for (auto e = events.begin(); e != cover; ++e)
        if (e->first == "amp-remote-state") EXPECT_EQ(cover_rev(e->second), 0);
    ASSERT_NE(cover + 1, events.end());
    EXPECT_EQ((cover + 1)->first, "amp-remote-state");
    EXPECT_EQ(cover_rev((cover + 1)->second), 1);
    EXPECT_EQ(current_amp_cover_url(), "data:image/jpeg;base64,/9j/4P/Z");

    onkyo.clear_received();
    // The view learned from the amplifier shapes these commands: the step of 0.5 turns 40 into 80,
    // written 50, and the input 2B turns "enter" into NTCSELECT.
    ASSERT_EQ(send(R"({"type":"volume","zone":"main","value":40})"), AmpSendOutcome::queued);
    ASSERT_EQ(send(R"({"type":"bass","value":4})"), AmpSendOutcome::queued);
    ASSERT_EQ(send(R"({"type":"nav","key":"enter"})"), AmpSendOutcome::queued);
    ASSERT_TRUE(eventually([&] {
        auto m = onkyo.messages();
        std::erase(m, "PWRQSTN");
        return m.size() >= 4;
    }));
    auto messages = onkyo.messages();
    // Keep-alives are taken out here too, as one can arrive among the commands.
    std::erase(messages, "PWRQSTN");
    EXPECT_EQ(messages, (std::vector<std::string>{"MVL50", "TFRB+4", "TFRQSTN", "NTCSELECT"}));
    ASSERT_TRUE(eventually([&] { return view()->state.bass == 4; }));
}

TEST_F(AmpSessionTest, NoSessionUnreachableAmplifierAndBadAddresses) {
    start_amp_session(std::nullopt);
    // Starting without an amplifier publishes null during the call itself, so no wait is needed.
    EXPECT_EQ(process().events->count("amp-remote-state", "null"), 1);
    EXPECT_EQ(send(R"({"type":"power","zone":"main","on":true})"), AmpSendOutcome::no_session);
    EXPECT_EQ(current_amp_cover_url(), std::nullopt);

    FakeAmplifier off("127.0.0.2", Protocol::denon_lines, denon_simulator());
    off.refuse(true);
    start_amp_session(amp_at(off, entity::AmpBrand::Denon));
    // The view exists as soon as the session is started, before a connection succeeds, and holds
    // empty values instead of being absent.
    auto v = view();
    ASSERT_TRUE(v);
    EXPECT_EQ(entity::record::to_json_text(v->state),
              R"({"connected":false,"main":{"power":false,"volume":null,"muted":false,"input":null},"zone2":null,)"
              R"("mode":null,"bass":null,"treble":null,"net":{"title":"","count":0,"cursor":null,"lines":[],"playback":false,)"
              R"("track":"","artist":"","album":"","time":"","status":"","cover_rev":0}})");
    // A session without a connection refuses commands with another outcome than having no session
    // at all.
    EXPECT_EQ(send(R"({"type":"power","zone":"main","on":true})"), AmpSendOutcome::not_connected);

    // Replacing it by a Yamaha amplifier: the new view at once, no event.
    const int before = state_events();
    // Replacing the session changes the view within the call, and its capabilities start from the
    // new brand's own values: no inputs yet and a maximum of 100.
    start_amp_session(entity::Amp{"yamaha:1", "Cuisine", entity::AmpBrand::Yamaha, "RX", "127.0.0.4", 80});
    v = view();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->amp.name, "Cuisine");
    EXPECT_TRUE(v->caps.inputs.empty());
    EXPECT_EQ(v->caps.volume_max, 100.0f);
    EXPECT_FALSE(v->state.connected);
    EXPECT_EQ(state_events(), before);

    // Host names, five-part addresses, IPv6, hexadecimal parts and empty text are all refused. The
    // earlier session is not kept either, because the view is gone after each attempt.
    for (const char* ip : {"localhost", "127.0.0.1.5", "::1", "0x7f.1", ""}) {
        SCOPED_TRACE(ip);
        start_amp_session(entity::Amp{"denon:x", "X", entity::AmpBrand::Denon, "AVR", ip, 23});
        EXPECT_FALSE(view());
    }
}

// JSON has no infinity and no NaN, so such numbers are written as null and the document stays
// readable.
TEST(AmpViewTest, NonFiniteNumbersAndCoversAreWrittenSafely) {
    AmpSharedView shared = initial_shared_view(entity::AmpBrand::Onkyo);
    EXPECT_EQ(shared.caps.inputs.size(), 10u);
    EXPECT_EQ(shared.caps.inputs.front(), (entity::IdName{"10", "BD/DVD"}));
    shared.caps.volume_max = std::numeric_limits<float>::infinity();
    shared.state.main.volume = std::numeric_limits<float>::quiet_NaN();
    auto json = serialize_amp_view(build_amp_view(entity::Amp{"a", "b", entity::AmpBrand::Onkyo, "m", "1.2.3.4", 1}, shared));
    EXPECT_TRUE(json.at("caps").at("volume_max").is_null());
    EXPECT_TRUE(json.at("state").at("main").at("volume").is_null());
    EXPECT_EQ(boost::json::serialize(json.at("caps").at("tone")), R"({"min":-10,"max":10,"step":2})");
    EXPECT_TRUE(serialize_amp_view(std::nullopt).is_null());
    // Four bytes are one full group of three and a single byte, which base64 closes with two
    // padding characters.
    EXPECT_EQ(amp_cover_data_url(AmpCover{"image/png", {0x89, 'P', 'N', 'G'}}), "data:image/png;base64,iVBORw==");
}

}  // namespace
}  // namespace tavrelo::test
