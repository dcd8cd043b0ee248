/*
 * Runs the amplifier remote's commands against simulated receivers on loopback addresses and
 * compares the answers, the lines a receiver gets and the selection kept in the settings table. An
 * answer is "ok:" followed by JSON, or the bare error text. Selecting an amplifier stores it and
 * starts a session that connects in the background, so the tests wait with eventually() before
 * they rely on a connection or a received line. The on/off switch, the session timings and the
 * discovery function are shared by the whole process, so the fixture sets them before each test
 * and the tests change them only for their own needs.
 */
#include "commands/network/amp_remote_command.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "commands/app/app_support.hpp"
#include "core/amp_remote/amp_remote_switch.hpp"
#include "core/amp_remote/session.hpp"
#include "platform/net/local_addresses.hpp"
#include "service/amp_remote/amp_restore.hpp"
#include "support/amp_simulators.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/net_namespace.hpp"
#include "support/ssdp_responder.hpp"

namespace tavrelo::test {
namespace {

using namespace std::chrono_literals;
using core::amp_remote::AMP_REMOTE_ENABLED;

class AmpRemoteCommandTest : public AppCommandTest {
protected:
    // Starts with the switch off and no discovery function of a previous test. The short waits let
    // a lost session retry after 200 ms and give up a search after 10 ms, so tests of reconnection
    // stay quick.
    AmpRemoteCommandTest() {
        AMP_REMOTE_ENABLED.store(false);
        core::amp_remote::set_amp_session_timings(
            {.connect_timeout = 1000ms, .reconnect_wait = 200ms, .keepalive_period = 30s, .rediscovery_window = 10ms});
        core::amp_remote::set_amp_discovery({});
    }
    // Runs before the base class is torn down, so the session is replaced by none while the rest
    // of the fixture still exists. Clearing the discovery function also drops whatever a test's
    // lambda had captured.
    ~AmpRemoteCommandTest() override {
        core::amp_remote::start_amp_session(std::nullopt);
        core::amp_remote::set_amp_discovery({});
    }

    // The order of the fields matters: tests compare this text character for character with the
    // serialized answer and with the stored setting. The id is the same for every simulator, so
    // two of them at different addresses pass for one amplifier that has moved.
    static std::string amp_json(const FakeAmplifier& server) {
        return R"({"id":"denon:0005CD","name":"Salon","brand":"denon","model":"AVR-X","ip":")" + server.ip() +
               R"(","port":)" + std::to_string(server.port()) + "}";
    }
    // The shell ends each row with a line feed, so "" means that no row exists, while "\n" means a
    // row holding the empty text.
    std::string stored_device() { return cli("SELECT value FROM settings WHERE key = 'amp_remote_device'"); }
    // Without a session the status is "ok:null". The prefix test comes first so that only an
    // object is parsed; substr(3) removes "ok:".
    bool connected() {
        std::string status = call("amp_remote_status");
        return status.rfind("ok:{", 0) == 0 &&
               boost::json::parse(status.substr(3)).at("state").at("connected").as_bool();
    }
};

TEST_F(AmpRemoteCommandTest, SwitchedOffTheRemoteRefusesSelectionAndFindsNothing) {
    // This receiver would accept a connection, so the zero connections checked at the end show
    // that no command tried to reach it.
    FakeAmplifier denon("127.0.0.2", FakeAmplifier::Protocol::denon_lines, denon_simulator());
    EXPECT_EQ(call("amp_remote_select", R"({"amp":)" + amp_json(denon) + "}"), "télécommande désactivée dans les réglages");
    EXPECT_EQ(stored_device(), "");
    EXPECT_EQ(call("amp_remote_discover"), "ok:[]");
    EXPECT_EQ(call("amp_remote_status"), "ok:null");
    EXPECT_EQ(call("amp_remote_cover"), "ok:null");
    EXPECT_EQ(call("amp_remote_send", R"({"command":{"type":"power","zone":"main","on":true}})"), "aucun ampli piloté");
    // Deselecting is allowed while off, and stores the empty text.
    EXPECT_EQ(call("amp_remote_select", R"({"amp":null})"), "ok:null");
    // A left-out argument counts as null and deselects too.
    EXPECT_EQ(call("amp_remote_select"), "ok:null");
    EXPECT_EQ(stored_device(), "\n");
    EXPECT_EQ(denon.connections(), 0);
}

TEST_F(AmpRemoteCommandTest, SelectSendAndSwitchOffAgainstARealSession) {
    FakeAmplifier denon("127.0.0.2", FakeAmplifier::Protocol::denon_lines, denon_simulator());
    // The switch can go on with no amplifier chosen; the status stays null until one is selected.
    EXPECT_EQ(call("set_amp_remote_enabled", R"({"enabled":true})"), "ok:null");  // nothing stored yet: no session
    EXPECT_EQ(call("amp_remote_status"), "ok:null");

    std::string selected = call("amp_remote_select", R"({"amp":)" + amp_json(denon) + "}");
    ASSERT_EQ(selected.rfind("ok:{", 0), 0u) << selected;
    auto view = boost::json::parse(selected.substr(3));
    EXPECT_EQ(boost::json::serialize(view.at("amp")), amp_json(denon));
    EXPECT_NE(selected.find(R"("volume_max":98.0,"volume_step":0.5)"), std::string::npos) << selected;
    EXPECT_EQ(stored_device(), amp_json(denon) + "\n");
    // The answer to the selection does not wait for the connection, so the test does before it
    // sends anything.
    ASSERT_TRUE(eventually([&] { return connected(); }));

    // The value goes to the nearest step of 0.5: 45.3 becomes 45.5, written without the point as
    // MV455. Cutting it down would have given 45.
    EXPECT_EQ(call("amp_remote_send", R"({"command":{"type":"volume","zone":"main","value":45.3}})"), "ok:null");
    ASSERT_TRUE(eventually([&] {
        auto m = denon.messages();
        return std::find(m.begin(), m.end(), "MV455") != m.end();
    }));

    struct Case {
        std::string args;
        std::string error;
    };
    const Case refused[] = {
        {R"({"command":{"type":"volume","value":40}})", "missing field `zone`"},
        {R"({"command":{"type":"input","zone":"main","id":"CD\rZMOFF"}})",
         "invalid value: `id` must not hold a carriage return, line feed or NUL"},
        {R"({"command":{"type":"mode","id":"STEREO\n"}})",
         "invalid value: `id` must not hold a carriage return, line feed or NUL"},
        {R"({"command":{"type":"input","zone":"zone2","id":"CD\u0000"}})",
         "invalid value: `id` must not hold a carriage return, line feed or NUL"},
        {R"({"command":{"type":"bass","value":1.5}})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"command":{"type":"nav","key":"up","key":"up"}})", "duplicate field `key`"},
    };
    // Cleared only after MV455 has arrived, so that line cannot turn up later and be taken for one
    // of the refused commands.
    denon.clear_received();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call("amp_remote_send", c.args), "invalid args `command` for command `amp_remote_send`: " + c.error);
    }
    // A valid command serves as the marker: lines arrive in order, so anything sent by a refused
    // command would stand before it.
    EXPECT_EQ(call("amp_remote_send", R"({"command":{"type":"power","zone":"main","on":false}})"), "ok:null");
    ASSERT_TRUE(eventually([&] { return !denon.messages().empty(); }));
    EXPECT_EQ(denon.messages().front(), "ZMOFF");  // the first line after the refusals: nothing else got through

    EXPECT_EQ(call("set_amp_remote_enabled", R"({"enabled":false})"), "ok:null");
    EXPECT_EQ(call("amp_remote_status"), "ok:null");
    EXPECT_EQ(call("amp_remote_send", R"({"command":{"type":"power","zone":"main","on":true}})"), "aucun ampli piloté");
    // The stored amplifier outlives the switch: on again reconnects to it.
    EXPECT_EQ(call("set_amp_remote_enabled", R"({"enabled":true})"), "ok:null");
    // The first connection came from the selection, the second from switching on again with the
    // stored amplifier.
    ASSERT_TRUE(eventually([&] { return connected() && denon.connections() == 2; }));
}

// The Denon driver pauses 60 ms after each line, so the task takes a few
// commands while thousands are sent: the queue fills, and the overflow is
// refused with its own text, not as a stopped remote.
TEST_F(AmpRemoteCommandTest, AFullCommandQueueSaysTheAmplifierNoLongerKeepsUp) {
    FakeAmplifier denon("127.0.0.2", FakeAmplifier::Protocol::denon_lines, denon_simulator());
    ASSERT_EQ(call("set_amp_remote_enabled", R"({"enabled":true})"), "ok:null");
    ASSERT_EQ(call("amp_remote_select", R"({"amp":)" + amp_json(denon) + "}").rfind("ok:{", 0), 0u);
    ASSERT_TRUE(eventually([&] { return connected(); }));

    const std::string step = R"({"command":{"type":"volume_step","zone":"main","up":true}})";
    std::string answer;
    int accepted = 0;
    // 6000 is only an upper bound for the loop, well above the number the queue can take; the
    // first refusal ends it.
    for (int i = 0; i < 6000; ++i) {
        answer = call("amp_remote_send", step);
        if (answer != "ok:null") break;
        ++accepted;
    }
    EXPECT_EQ(answer, "Salon ne suit plus : trop de commandes en attente");
    // 4096 must be accepted even if the task takes nothing meanwhile. The upper bound leaves room
    // for 103 more, about 6 seconds of sending at 60 ms a line.
    EXPECT_GE(accepted, 4096);
    EXPECT_LT(accepted, 4200);
    EXPECT_TRUE(connected());  // the session goes on: the remote is not stopped
}

TEST_F(AmpRemoteCommandTest, UnreachableBadAddressesAndBrokenStoredText) {
    // Sets the switch directly, without the command, so no stored amplifier is looked up here.
    AMP_REMOTE_ENABLED.store(true);
    FakeAmplifier off("127.0.0.2", FakeAmplifier::Protocol::denon_lines, denon_simulator());
    off.refuse(true);
    // Selecting succeeds although the receiver refuses connections; the failure shows only when a
    // command is sent. That error names the amplifier, unlike the one given when none is selected.
    ASSERT_EQ(call("amp_remote_select", R"({"amp":)" + amp_json(off) + "}").rfind("ok:{", 0), 0u);
    EXPECT_EQ(call("amp_remote_send", R"({"command":{"type":"power","zone":"main","on":true}})"), "Salon injoignable");

    std::string bad = R"({"amp":{"id":"d","name":"n","brand":"denon","model":"m","ip":"amp.local","port":23}})";
    EXPECT_EQ(call("amp_remote_select", bad),
              "invalid args `amp` for command `amp_remote_select`: invalid value: `ip` must be a dotted IPv4 address");
    // The address was refused while the arguments were read, so the earlier selection is still
    // stored.
    EXPECT_EQ(stored_device(), amp_json(off) + "\n");
    EXPECT_EQ(call("amp_remote_select", R"({"amp":{"id":"d"}})").rfind("invalid args `amp`", 0), 0u);

    // The stored text can be empty, as after a deselection, malformed, or valid JSON without its
    // port. In each case switching on still answers ok and simply leaves no session.
    for (const char* stored : {"", "{broken", R"({"id":"d","name":"n","brand":"denon","model":"m","ip":"10.0.0.9"})"}) {
        SCOPED_TRACE(stored);
        // Serializing the text as a JSON string escapes its quotes, which would otherwise end the
        // argument early.
        EXPECT_EQ(call("set_setting", R"({"key":"amp_remote_device","value":)" + boost::json::serialize(boost::json::string(stored)) + "}"),
                  "ok:null");
        // Switching off first ends the session left by the step before, so the status afterwards
        // depends on what the next switch-on reads from the settings.
        EXPECT_EQ(call("set_amp_remote_enabled", R"({"enabled":false})"), "ok:null");
        EXPECT_EQ(call("set_amp_remote_enabled", R"({"enabled":true})"), "ok:null");
        EXPECT_EQ(call("amp_remote_status"), "ok:null");
    }
}

TEST_F(AmpRemoteCommandTest, StartUpRestoresTheAmplifierAndRemembersWhereItMoved) {
    FakeAmplifier old_place("127.0.0.2", FakeAmplifier::Protocol::denon_lines, denon_simulator());
    FakeAmplifier new_place("127.0.0.3", FakeAmplifier::Protocol::denon_lines, denon_simulator());
    auto moved = entity::record::from_json_text<entity::Amp>(amp_json(new_place));
    // Replaces the network search by a fixed answer. The amplifier is captured by value because
    // the session may call this long after the statement has ended.
    core::amp_remote::set_amp_discovery([moved](std::chrono::milliseconds) -> boost::asio::awaitable<std::vector<entity::Amp>> {
        co_return std::vector<entity::Amp>{moved};
    });
    EXPECT_EQ(call("set_setting", R"({"key":"amp_remote","value":"true"})"), "ok:null");
    EXPECT_EQ(call("set_setting", R"({"key":"amp_remote_device","value":)" +
                                      boost::json::serialize(boost::json::string(amp_json(old_place))) + "}"),
              "ok:null");
    state::AppState st;
    st.db = shared_pool();
    // Waits for the start-up task itself, not for the connection, which is awaited separately
    // below.
    runtime.block_on(service::amp_remote::restore_amp_remote(st));
    EXPECT_TRUE(AMP_REMOTE_ENABLED.load());
    // The stored address is tried first: the old receiver has its connection although discovery
    // would name the new one.
    ASSERT_TRUE(eventually([&] { return connected() && old_place.connections() == 1; }));

    // From here the stored address no longer works, so the session has to take the one given by
    // discovery. It has the same id and so counts as the same amplifier.
    old_place.refuse(true);
    ASSERT_TRUE(eventually([&] { return new_place.connections() == 1 && connected(); }));
    // Awaited on its own, because being connected does not prove that the new address is already
    // written.
    ASSERT_TRUE(eventually([&] { return stored_device() == amp_json(new_place) + "\n"; }));
}

TEST_F(AmpRemoteCommandTest, StartUpKeepsTheRemoteOffUnlessExactlyTrue) {
    for (const char* value : {"TRUE", "1", " true"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(call("set_setting", R"({"key":"amp_remote","value":")" + std::string(value) + "\"}"), "ok:null");
        // Switched on beforehand, so the false expected below can only come from the start-up task
        // and not from the fixture's initial value.
        AMP_REMOTE_ENABLED.store(true);
        state::AppState st;
        st.db = shared_pool();
        runtime.block_on(service::amp_remote::restore_amp_remote(st));
        EXPECT_FALSE(AMP_REMOTE_ENABLED.load());
    }
}

TEST_F(AmpRemoteCommandTest, DiscoveryWithNothingToFindAnswersAnEmptyListAfterTheSearch) {
    AMP_REMOTE_ENABLED.store(true);
    // An empty list leaves the search no adapter to use, whatever the machine has. It is shared
    // state, so it is reset to std::nullopt right after the call.
    platform::net::set_test_adapters(std::vector<platform::net::AdapterAddress>{});
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const std::string found = call("amp_remote_discover");
    const auto took = std::chrono::steady_clock::now() - started;
    platform::net::set_test_adapters(std::nullopt);
    EXPECT_EQ(found, "ok:[]");
    EXPECT_GE(took, 2s);  // the whole search time, not an early answer
    EXPECT_TRUE(log.contains("🎛️  0 ampli(s) pilotable(s) trouvé(s)")) << ::testing::PrintToString(log.messages());
}

// The whole road through the commands: the receiver is found on the
// network, selected, driven, and when it moves the stored selection follows
// it, as the sqlite3 shell reads it. Port 23 needs the namespace.
TEST_F(AmpRemoteCommandTest, FoundSelectedDrivenAndItsNewAddressStored) {
    TAVRELO_IN_NET_NAMESPACE();
    // Only /denon.xml holds the device description; both homes of the receiver use this same
    // handler, so they present the same device.
    auto description = [](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target != "/denon.xml") return c.respond(404, "");
        c.respond(200, renderer_description("uuid:5f9ec1b3", "Salon", "Denon", "AVR-X3700H"));
    };
    // The server and the receiver are held by pointer so that the test can destroy them halfway
    // and make the device disappear from its first address.
    auto first_home = std::make_unique<LoopbackHttpServer>(description, "127.0.0.2");
    auto denon = std::make_unique<FakeAmplifier>("127.0.0.2", FakeAmplifier::Protocol::denon_lines, denon_simulator(), 23);
    // The responder reads the location while the test body changes it, so both take this lock.
    std::mutex location_mutex;
    std::string location = first_home->url("/denon.xml");
    // The location is read anew for each search, so changing the string is enough to announce the
    // move. Searches that do not ask for a MediaRenderer get no answer.
    SsdpResponder ssdp([&](const std::string& search) {
        std::lock_guard lock(location_mutex);
        if (search.find("MediaRenderer") == std::string::npos) return std::vector<std::string>{};
        return std::vector<std::string>{ssdp_answer(location)};
    });
    ASSERT_TRUE(ssdp.ok());
    // The 10 ms search window of the fixture suits a stubbed discovery; this test searches with
    // real messages and needs time for the answers.
    core::amp_remote::set_amp_session_timings({.connect_timeout = 1000ms, .reconnect_wait = 200ms,
                                               .keepalive_period = 30s, .rediscovery_window = 1000ms});

    // The start-up task with the switch on installs the store of moved
    // amplifiers.
    EXPECT_EQ(call("set_setting", R"({"key":"amp_remote","value":"true"})"), "ok:null");
    state::AppState st;
    st.db = shared_pool();
    runtime.block_on(service::amp_remote::restore_amp_remote(st));
    ASSERT_TRUE(AMP_REMOTE_ENABLED.load());

    // The id is built from the brand and the device's uuid, "uuid:5f9ec1b3" giving
    // "denon:5f9ec1b3". It does not contain the address, so it stays the same after the move.
    const std::string old_amp =
        R"({"id":"denon:5f9ec1b3","name":"Salon","brand":"denon","model":"AVR-X3700H","ip":"127.0.0.2","port":23})";
    EXPECT_EQ(call("amp_remote_discover"), "ok:[" + old_amp + "]");
    ASSERT_EQ(call("amp_remote_select", R"({"amp":)" + old_amp + "}").rfind("ok:{", 0), 0u);
    EXPECT_EQ(stored_device(), old_amp + "\n");
    ASSERT_TRUE(eventually([&] { return connected(); }));
    EXPECT_EQ(call("amp_remote_send", R"({"command":{"type":"mute","zone":"main","on":true}})"), "ok:null");
    ASSERT_TRUE(eventually([&] {
        auto m = denon->messages();
        return std::find(m.begin(), m.end(), "MUON") != m.end();
    }));

    // Both go before the second home starts. Until the location changes, a search still leads to
    // the dead address and finds nothing usable.
    denon.reset();
    first_home.reset();
    LoopbackHttpServer second_home(description, "127.0.0.3");
    FakeAmplifier moved("127.0.0.3", FakeAmplifier::Protocol::denon_lines, denon_simulator(), 23);
    {
        std::lock_guard lock(location_mutex);
        location = second_home.url("/denon.xml");
    }
    const std::string new_amp =
        R"({"id":"denon:5f9ec1b3","name":"Salon","brand":"denon","model":"AVR-X3700H","ip":"127.0.0.3","port":23})";
    // The longer wait leaves room for several rounds of failed connection, pause and one-second
    // search before the new address is found and stored.
    ASSERT_TRUE(eventually([&] { return stored_device() == new_amp + "\n"; }, 20s)) << stored_device();
    ASSERT_TRUE(eventually([&] { return connected() && moved.connections() >= 1; }));
    // The mute is now lifted through the new receiver; MUOFF in its own list shows that commands
    // follow the amplifier and not just the stored text.
    EXPECT_EQ(call("amp_remote_send", R"({"command":{"type":"mute","zone":"main","on":false}})"), "ok:null");
    ASSERT_TRUE(eventually([&] {
        auto m = moved.messages();
        return std::find(m.begin(), m.end(), "MUOFF") != m.end();
    }));
}

}  // namespace
}  // namespace tavrelo::test
