// The network-player discovery of both families, the family switches and
// the start-up restore of the remembered player, through the real dispatch
// with a real settings database, renderers of the test's own on loopback
// and, for the multicast searches, SSDP and mDNS responders inside the
// test's network namespace.

#include "commands/network/network_player_command.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/app/app_support.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/discovery.hpp"
#include "core/network_player/network_player_switch.hpp"
#include "core/network_player/renderer_lock.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/mdns_responder.hpp"
#include "support/net_namespace.hpp"
#include "support/ssdp_responder.hpp"

namespace tavrelo::test {
namespace {

using namespace std::chrono_literals;
namespace np = core::network_player;
namespace airplay = core::network_player::airplay;

// Exercises discovery, the family switches and the start-up restore, which all work on state
// shared by the whole process: two switches, one list of known players, a selected renderer, a
// selected AirPlay receiver and its session. The fixture clears that state before and after each
// test, and the helpers read or plant it under its own locks. Commands go through `call`, while
// `restore` runs the start-up step on the same settings database. Results are checked in the
// answer text, in the shared state and in the log lines under this target. A renderer on loopback
// records the playback actions it receives, so a Stop can be seen from the outside.
constexpr std::string_view kTarget = "tavrelo_lib::commands::network::network_player_command";
// Expected when a remembered player was looked for and not found. A launch with nothing to look
// for must log no line at all, so the two outcomes can be told apart.
constexpr std::string_view kUnreachable = "📡 Lecteur réseau mémorisé injoignable : sortie locale";
constexpr std::string_view kFallBack = "📡 Famille de lecteurs désactivée : retour au lecteur local";

// Fills in a device by hand, without fetching its description. Its control address points at the
// given server, so actions sent to the device end up there; the server has to live as long as the
// device is used.
np::RendererDevice renderer(std::string id, std::string name, const LoopbackHttpServer& server) {
    np::RendererDevice d;
    d.id = std::move(id);
    d.friendly_name = std::move(name);
    d.location = server.url("/desc.xml");
    d.avtransport_control_url = server.url("/avt");
    d.ip = {127, 0, 0, 1};
    return d;
}

// The id is taken as given, so callers write the "airplay:" prefix themselves. In the mDNS
// announcements the name is bare, and discovery is what turns "01@Salon" into "airplay:01@Salon".
airplay::AirPlayReceiver receiver(std::string id, std::string name) {
    airplay::AirPlayReceiver r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.address = {127, 0, 0, 3};
    r.port = 5000;
    return r;
}

// The two families keep their selection in different places: a renderer in
// `network_player_state()`, a receiver behind `select_airplay_receiver`. The known list holds both
// kinds, which is why resetting and checking take several steps.
class NetworkPlayerCommands : public AppCommandTest {
protected:
    // The handler notes the action of every request that has a SOAPACTION header, then answers.
    // Any target but the description gets an empty 200, so control calls count as delivered.
    NetworkPlayerCommands()
        : renderer_server_([this](const SeenRequest& r, LoopbackConnection& c) {
              if (auto it = r.headers.find("soapaction"); it != r.headers.end()) {
                  // "urn:…:AVTransport:1#Stop" with its quotes: the action's name.
                  std::string action = it->second.substr(it->second.find('#') + 1);
                  // For a value ending in `#Stop"` the cut leaves `Stop"` and this drops the
                  // quote. Without a '#', `find` gives npos, and npos + 1 wraps to 0, so the whole
                  // value is kept. The empty check comes first because `back()` needs at least one
                  // character.
                  if (!action.empty() && action.back() == '"') action.pop_back();
                  std::lock_guard lock(mutex_);
                  actions_.push_back(action);
              }
              if (r.target == "/desc.xml")
                  c.respond(200, media_renderer_description("uuid:salon", "Salon", "Acme", "R1"), {{"Content-Type", "text/xml"}});
              else
                  c.respond(200, "", {{"Content-Type", "text/xml"}});
          }) {
        // Clears what earlier tests in the same process may have left in the shared state.
        reset();
    }
    // Runs before the members are destroyed, so no selected renderer is left pointing at a server
    // that has gone.
    ~NetworkPlayerCommands() override { reset(); }

    // Clears the process state only; rows in the settings table stay, and tests that depend on
    // them must rewrite or delete them.
    static void reset() {
        np::NETWORK_PLAYERS_ENABLED = false;
        airplay::AIRPLAY_ENABLED = false;
        {
            // The braces release each lock before the next one is taken, so this function never
            // holds two of them at once.
            auto guard = np::lock_network_player();
            np::known_network_players().clear();
        }
        {
            auto& slot = np::network_player_state();
            std::lock_guard lock(slot.mutex);
            slot.state = {};
        }
        airplay::select_airplay_receiver(std::nullopt);
        auto& slot = airplay::airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        slot.entry.reset();
    }
    // Writes the selection directly, so the device need not be in the known list and no setting is
    // stored.
    static void select_renderer(np::RendererDevice device) {
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        slot.state.selected = std::move(device);
    }
    // Keeps the order of the list, which the tests compare as well as its contents.
    static std::vector<std::string> known_ids() {
        auto guard = np::lock_network_player();
        std::vector<std::string> out;
        for (const auto& p : np::known_network_players()) out.push_back(np::network_player_id(p));
        return out;
    }
    // Returns a copy made under the lock, because the server's handler may add an action while the
    // test is reading.
    std::vector<std::string> actions() {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    // Stores through the real command, with the value serialized as JSON so that quotes and
    // backslashes survive. The ASSERT only leaves this helper: the test goes on after a failure,
    // with the failure recorded.
    void set(std::string_view key, std::string_view value) {
        ASSERT_EQ(call("set_setting", R"({"key":")" + std::string(key) + R"(","value":)" +
                                          boost::json::serialize(boost::json::string(value)) + "}"),
                  "ok:null");
    }
    // Uses a state of its own that shares only the database pool, so the restore sees the rows
    // written by `set`. It returns when the restore has finished, and the results can be read at
    // once.
    void restore() {
        state::AppState st;
        st.db = shared_pool();
        runtime.block_on(commands::network::restore_network_player(st));
    }

    // The server is declared last because its handler uses the mutex and the list: members are
    // destroyed in reverse order, so the server goes first.
    std::mutex mutex_;
    std::vector<std::string> actions_;
    LoopbackHttpServer renderer_server_;
};

TEST_F(NetworkPlayerCommands, DiscoversBothFamiliesAtOnceAndKeepsTheSelectedPlayer) {
    TAVRELO_IN_NET_NAMESPACE();
    LoopbackHttpServer descriptions([](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/salon.xml") c.respond(200, media_renderer_description("uuid:salon", "Salon", "Acme", "R1"));
        else if (r.target == "/bureau.xml") c.respond(200, media_renderer_description("uuid:bureau", "bureau", "Acme", "R1"));
        else c.respond(404, "");
    });
    const std::string mr(np::kMediaRendererTarget);
    // Answers only searches that name the media renderer target; for others the empty list means
    // no reply. The handler holds `mr` and `descriptions` by reference, so both are declared
    // before it.
    SsdpResponder ssdp([&](const std::string& search) {
        std::vector<std::string> out;
        if (search.find(mr) == std::string::npos) return out;
        out.push_back(ssdp_search_answer(mr, descriptions.url("/salon.xml")));
        out.push_back(ssdp_search_answer(mr, descriptions.url("/bureau.xml")));
        return out;
    });
    // The same room as an AirPlay receiver, and one whose password keeps it out.
    MdnsResponder mdns({raop_announcement("01@Salon", {"tp=UDP"}, true, {127, 0, 0, 5}).bytes,
                        raop_announcement("02@Atelier", {}, true, {127, 0, 0, 6}).bytes,
                        raop_announcement("03@Privé", {"pw=true"}).bytes});
    // With a responder missing the search would merely find fewer players, and the comparisons
    // below would fail for a misleading reason.
    ASSERT_TRUE(ssdp.ok() && mdns.ok());

    // The selected renderer does not answer the search: it stays listed.
    select_renderer(renderer("uuid:grenier", "Grenier", renderer_server_));
    np::NETWORK_PLAYERS_ENABLED = true;
    airplay::AIRPLAY_ENABLED = true;
    LogCapture log;
    auto started = std::chrono::steady_clock::now();
    const std::string answer = call("network_players_discover");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(answer.rfind("ok:[", 0), 0u) << answer;
    std::vector<std::string> names;
    const boost::json::value listed = boost::json::parse(answer.substr(3));
    for (const auto& entry : listed.as_array())
        names.push_back(std::string(entry.at("name").as_string()) + "/" + std::string(entry.at("kind").as_string()));
    // The order ignores case: "bureau" comes before "Grenier", while a byte comparison would put
    // it after "Salon". With equal names the renderer precedes the receiver. "Privé" is left out
    // because of its password, and "Grenier" is there only because it is selected.
    EXPECT_EQ(names, (std::vector<std::string>{"Atelier/airplay", "bureau/upnp", "Grenier/upnp", "Salon/upnp",
                                               "Salon/airplay"}));
    // A receiver has no manufacturer or model to show, so both are empty texts, while the missing
    // icon is null.
    EXPECT_NE(answer.find(R"({"id":"airplay:02@Atelier","name":"Atelier","manufacturer":"","model":"","icon_url":null,"ip":"127.0.0.6","kind":"airplay"})"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find(R"({"id":"uuid:bureau","name":"bureau","manufacturer":"Acme","model":"R1","icon_url":null,"ip":"127.0.0.1","kind":"upnp"})"),
              std::string::npos)
        << answer;
    // The known list has the same players in the same order as the answer, "Grenier" included.
    EXPECT_EQ(known_ids(), (std::vector<std::string>{"airplay:02@Atelier", "uuid:bureau", "uuid:grenier",
                                                     "uuid:salon", "airplay:01@Salon"}));
    // The counts are of players found by the searches: "Grenier" was added from the selection and
    // "Privé" was refused, which leaves 2 and 2.
    EXPECT_EQ(log.messages(kTarget),
              (std::vector<std::string>{"📡 2 lecteur(s) UPnP et 2 appareil(s) AirPlay trouvé(s)"}));
    // Both searches take 3 s; side by side they end well before 6 s.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 6s);
    // A known player can now be chosen.
    EXPECT_EQ(call("network_player_select", R"({"id":"airplay:02@Atelier"})").rfind(R"(ok:{"id":"airplay:02@Atelier")", 0),
              0u);

    // Only AirPlay on: no SSDP search, 0 renderers; the selected receiver was
    // found, so it is listed once.
    np::NETWORK_PLAYERS_ENABLED = false;
    // The responder's count goes on from the first discovery, so the number before the call is
    // kept and must be unchanged after it.
    const auto searches = ssdp.searches().size();
    log.clear();
    const std::string only_airplay = call("network_players_discover");
    EXPECT_EQ(ssdp.searches().size(), searches);
    EXPECT_EQ(log.messages(kTarget),
              (std::vector<std::string>{"📡 0 lecteur(s) UPnP et 2 appareil(s) AirPlay trouvé(s)"}));
    // A discovery replaces the known list instead of adding to it: the renderers from the first
    // run are gone.
    EXPECT_EQ(known_ids(), (std::vector<std::string>{"airplay:02@Atelier", "airplay:01@Salon"}));
    EXPECT_EQ(boost::json::parse(only_airplay.substr(3)).as_array().size(), 2u);

    // Both off: "[]" at once, no line, and the known list as it was.
    airplay::AIRPLAY_ENABLED = false;
    log.clear();
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(call("network_players_discover"), "ok:[]");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(log.messages(kTarget).empty());
    EXPECT_EQ(known_ids(), (std::vector<std::string>{"airplay:02@Atelier", "airplay:01@Salon"}));
}

// An empty result is still a result: the player known before is dropped, because it was neither
// found nor selected.
TEST_F(NetworkPlayerCommands, NothingFoundAndNothingSelectedEmptiesTheKnownList) {
    TAVRELO_IN_NET_NAMESPACE();
    {
        auto guard = np::lock_network_player();
        np::known_network_players() = {receiver("airplay:old", "Ancien")};
    }
    airplay::AIRPLAY_ENABLED = true;
    LogCapture log;
    EXPECT_EQ(call("network_players_discover"), "ok:[]");
    EXPECT_TRUE(known_ids().empty());
    EXPECT_EQ(log.messages(kTarget),
              (std::vector<std::string>{"📡 0 lecteur(s) UPnP et 0 appareil(s) AirPlay trouvé(s)"}));
}

// Walks through one sequence in which each step starts from the state the previous one left, so
// the order of the blocks matters.
TEST_F(NetworkPlayerCommands, SwitchingAFamilyOffPrunesAndFallsBackToTheLocalOutput) {
    np::NETWORK_PLAYERS_ENABLED = true;
    airplay::AIRPLAY_ENABLED = true;
    const auto salon = renderer("uuid:salon", "Salon", renderer_server_);
    {
        auto guard = np::lock_network_player();
        // The families alternate in the list, so pruning must pick by family and keep the order:
        // without "airplay:a" and "airplay:c" there remain "uuid:salon" and "uuid:b".
        np::known_network_players() = {salon, receiver("airplay:a", "A"), renderer("uuid:b", "B", renderer_server_),
                                       receiver("airplay:c", "C")};
    }
    set("network_player_id", "airplay:a");
    set("network_player_location", "");
    LogCapture log;

    // The output is a renderer: switching AirPlay off only prunes.
    select_renderer(salon);
    EXPECT_EQ(call("set_airplay_enabled", R"({"enabled":false})"), "ok:null");
    EXPECT_EQ(known_ids(), (std::vector<std::string>{"uuid:salon", "uuid:b"}));
    EXPECT_TRUE(np::current_network_player());
    // No Stop may reach the renderer here, since playback on it has to go on when the other family
    // is switched off.
    EXPECT_TRUE(actions().empty());
    EXPECT_TRUE(log.messages(kTarget).empty());

    // Back on: nothing comes back until the next discovery.
    EXPECT_EQ(call("set_airplay_enabled", R"({"enabled":true})"), "ok:null");
    EXPECT_EQ(known_ids(), (std::vector<std::string>{"uuid:salon", "uuid:b"}));

    // The renderer's own family off: Stop to what it plays and to the
    // handle taken out, the local output, one line.
    EXPECT_EQ(call("set_network_players_enabled", R"({"enabled":false})"), "ok:null");
    EXPECT_FALSE(np::current_network_player());
    EXPECT_TRUE(known_ids().empty());
    EXPECT_EQ(actions(), (std::vector<std::string>{"Stop", "Stop"}));
    EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{std::string(kFallBack)}));
    EXPECT_EQ(call("network_player_selected"), "ok:null");
    // On again: the dropped renderer is not selected again.
    EXPECT_EQ(call("set_network_players_enabled", R"({"enabled":true})"), "ok:null");
    EXPECT_FALSE(np::current_network_player());

    // An AirPlay receiver with its session open: the session is closed.
    airplay::select_airplay_receiver(receiver("airplay:a", "A"));
    // The test keeps its own reference, so the close flag can still be read after the slot has
    // dropped the session.
    auto shared = std::make_shared<airplay::AirPlayShared>();
    {
        auto& slot = airplay::airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        slot.entry = airplay::AirPlaySessionEntry{receiver("airplay:a", "A"), shared, {}};
    }
    // Set to a value other than 0 so that the return to 0 checked below can be seen.
    airplay::airplay_lag_frames() = 4410;
    log.clear();
    EXPECT_EQ(call("set_airplay_enabled", R"({"enabled":false})"), "ok:null");
    EXPECT_FALSE(airplay::current_airplay_receiver());
    EXPECT_TRUE(shared->close_requested.load());
    {
        auto& slot = airplay::airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        EXPECT_FALSE(slot.entry);
    }
    EXPECT_EQ(airplay::airplay_lag_frames().load(), 0u);
    EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{std::string(kFallBack)}));
    // The remembered player stays for the next launch.
    EXPECT_EQ(cli("SELECT key || '=' || value FROM settings WHERE key LIKE 'network_player_%' ORDER BY key"),
              "network_player_id=airplay:a\nnetwork_player_location=\n");
}

TEST_F(NetworkPlayerCommands, TheSwitchCommandsRefuseABadArgumentBeforeAnyChange) {
    np::NETWORK_PLAYERS_ENABLED = true;
    // Both switches start on and the list is not empty, so if "false" or 0 were taken for a
    // boolean, a switch would go off or the list would lose its player.
    airplay::AIRPLAY_ENABLED = true;
    {
        auto guard = np::lock_network_player();
        np::known_network_players() = {receiver("airplay:a", "A")};
    }
    // The errors are compared in full. They tell a missing argument from one of the wrong type,
    // and name the type and value that were given.
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"set_airplay_enabled", "{}",
         "invalid args `enabled` for command `set_airplay_enabled`: command set_airplay_enabled missing required key "
         "enabled"},
        {"set_airplay_enabled", R"({"enabled":"false"})",
         "invalid args `enabled` for command `set_airplay_enabled`: invalid type: string \"false\", expected a "
         "boolean"},
        {"set_network_players_enabled", R"({"enabled":0})",
         "invalid args `enabled` for command `set_network_players_enabled`: invalid type: integer `0`, expected a "
         "boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.error) << c.name << " " << c.args;
    EXPECT_TRUE(np::NETWORK_PLAYERS_ENABLED.load());
    EXPECT_TRUE(airplay::AIRPLAY_ENABLED.load());
    EXPECT_EQ(known_ids(), (std::vector<std::string>{"airplay:a"}));
}

TEST_F(NetworkPlayerCommands, StartUpFindsTheRememberedRendererAgain) {
    set("network_players", "true");
    set("network_player_id", "uuid:salon");
    set("network_player_location", renderer_server_.url("/desc.xml"));
    LogCapture log;
    restore();
    // The restore sets both switches from the settings; "airplay" has no row here, and that counts
    // as off.
    EXPECT_TRUE(np::NETWORK_PLAYERS_ENABLED.load());
    EXPECT_FALSE(airplay::AIRPLAY_ENABLED.load());
    EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{"📡 Lecteur réseau retrouvé : Salon"}));
    EXPECT_EQ(known_ids(), (std::vector<std::string>{"uuid:salon"}));
    const auto selected = np::current_network_player();
    ASSERT_TRUE(selected);
    // The settings hold only the id and the description's location, so the control address must
    // come from the description just fetched.
    EXPECT_EQ(selected->avtransport_control_url, renderer_server_.url("/avt"));
    EXPECT_EQ(call("network_player_selected"),
              R"(ok:{"id":"uuid:salon","name":"Salon","manufacturer":"Acme","model":"R1","icon_url":null,"ip":"127.0.0.1","kind":"upnp"})");
    // Selecting works without a discovery first, because the restore has put the renderer in the
    // known list.
    EXPECT_EQ(call("network_player_select", R"({"id":"uuid:salon"})").rfind("ok:{", 0), 0u);
}

// Each row breaks the search in a different way, and all must end alike: one log line, nothing
// selected, nothing known, and the id still stored.
TEST_F(NetworkPlayerCommands, StartUpKeepsTheLocalOutputWhenTheRendererIsNotThere) {
    // The redirect leads to the description of the very renderer being looked for, so following it
    // would end in a selection and be noticed. The slow target holds its answer for 10 s, longer
    // than the restore may take.
    LoopbackHttpServer elsewhere([&](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/other.xml") c.respond(200, media_renderer_description("uuid:other", "Autre", "Acme", "R1"));
        else if (r.target == "/moved.xml") c.respond(302, "", {{"Location", renderer_server_.url("/desc.xml")}});
        else if (r.target == "/slow.xml") c.hold(10s);
        else if (r.target == "/junk.xml") c.respond(200, "<root><device>");
        else c.respond(404, "");
    });
    struct Case {
        std::string label;
        std::string players;
        std::string airplay_on;
        std::string location;
    };
    // In the "renderers off" row AirPlay is on for a reason: with both switches off the restore
    // ends without a line, which is another test's case. The address there is a good one, so only
    // the switch can keep the renderer from being found.
    const std::vector<Case> cases = {
        {"another device", "true", "false", elsewhere.url("/other.xml")},
        {"no location", "true", "false", ""},
        {"renderers off", "false", "true", renderer_server_.url("/desc.xml")},
        {"not found", "true", "false", elsewhere.url("/missing.xml")},
        {"unreadable", "true", "false", elsewhere.url("/junk.xml")},
        {"silent", "true", "false", elsewhere.url("/slow.xml")},
        {"nobody listening", "true", "false", "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/d.xml"},
        // The stored address may come from an imported file: http only, no redirect.
        {"redirect", "true", "false", elsewhere.url("/moved.xml")},
        {"https", "true", "false", "https://127.0.0.1:" + std::to_string(renderer_server_.port()) + "/desc.xml"},
        {"file", "true", "false", "file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        set("network_players", c.players);
        set("airplay", c.airplay_on);
        set("network_player_id", "uuid:salon");
        set("network_player_location", c.location);
        LogCapture log;
        const auto started = std::chrono::steady_clock::now();
        restore();
        // Allows 3 s for the search and 2 s of margin. Waiting for the slow server's 10 s would
        // exceed it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s + 2s);
        EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{std::string(kUnreachable)}));
        EXPECT_FALSE(np::current_network_player());
        EXPECT_TRUE(known_ids().empty());
        // The id survives a failed search, so a later launch can look for the same player again.
        EXPECT_EQ(cli("SELECT value FROM settings WHERE key = 'network_player_id'"), "uuid:salon\n");
    }
    // Neither the redirect's target nor the https address was asked.
    for (const auto& r : renderer_server_.requests()) EXPECT_NE(r.target, "/desc.xml");
}

// Here no search is made, so there must be no log line either, in contrast to a search that fails.
TEST_F(NetworkPlayerCommands, StartUpEndsSilentlyWithNothingToLookFor) {
    struct Case {
        std::string label;
        // An empty optional means that the row does not exist, which is a different case from a
        // stored "false".
        std::optional<std::string> players;
        std::optional<std::string> airplay_on;
        std::string id;
        bool players_flag;
        bool airplay_flag;
    };
    // "TRUE" is not the exact text "true", so the second row has both families off. In the last
    // row the renderers are on, but the remembered id belongs to the AirPlay family, which is off.
    const std::vector<Case> cases = {
        {"no switch stored", std::nullopt, std::nullopt, "uuid:salon", false, false},
        {"both off", "false", "TRUE", "uuid:salon", false, false},
        {"nothing remembered", "true", "true", "", true, true},
        {"AirPlay player, AirPlay off", "true", "false", "airplay:01@Salon", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        // `reset` does not touch the database, so rows from the previous round are deleted here;
        // otherwise the "no switch stored" state would depend on the order of the cases.
        ASSERT_EQ(cli("DELETE FROM settings WHERE key IN ('network_players', 'airplay')"), "");
        if (c.players) set("network_players", *c.players);
        if (c.airplay_on) set("airplay", *c.airplay_on);
        set("network_player_id", c.id);
        set("network_player_location", renderer_server_.url("/desc.xml"));
        LogCapture log;
        const auto started = std::chrono::steady_clock::now();
        restore();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // no search
        // The switches are set even when no player is looked for: in the third row both go on
        // although the remembered id is empty.
        EXPECT_EQ(np::NETWORK_PLAYERS_ENABLED.load(), c.players_flag);
        EXPECT_EQ(airplay::AIRPLAY_ENABLED.load(), c.airplay_flag);
        EXPECT_TRUE(log.messages(kTarget).empty());
        EXPECT_FALSE(np::current_network_player());
        EXPECT_FALSE(airplay::current_airplay_receiver());
    }
    // Every row stored the address of a working description, so a server without requests proves
    // that the lookup did not begin.
    EXPECT_TRUE(renderer_server_.requests().empty());
    // Both switches absent: discovery answers "[]".
    EXPECT_EQ(call("network_players_discover"), "ok:[]");
}

TEST_F(NetworkPlayerCommands, StartUpFindsTheRememberedAirPlayReceiverByItsBrowse) {
    TAVRELO_IN_NET_NAMESPACE();
    // Both receivers are called "Salon" and the wrong one is announced first, so only a comparison
    // of the whole id can pick the right one. Address and port differ too, which shows below whose
    // data was used.
    MdnsResponder mdns({raop_announcement("02@Salon", {}, true, {127, 0, 0, 7}).bytes,
                        raop_announcement("01@Salon", {"et=1"}, true, {127, 0, 0, 5}, 7001).bytes});
    ASSERT_TRUE(mdns.ok());
    set("airplay", "true");
    set("network_player_id", "airplay:01@Salon");
    set("network_player_location", "");
    LogCapture log;
    restore();
    // The restore is the only thing that has searched so far, so its single browse accounts for
    // all three queries.
    EXPECT_EQ(mdns.queries().size(), 3u);
    EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{"📡 Lecteur réseau retrouvé : Salon"}));
    const auto selected = airplay::current_airplay_receiver();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->id, "airplay:01@Salon");
    EXPECT_EQ(selected->address, (std::array<std::uint8_t, 4>{127, 0, 0, 5}));
    EXPECT_EQ(selected->port, 7001);
    // Follows from the "et=1" in this receiver's announcement; the other one announces no such
    // entry.
    EXPECT_TRUE(selected->encrypted);
    // Only the remembered receiver becomes known, although the browse also saw "02@Salon"; the
    // rest waits for a discovery.
    EXPECT_EQ(known_ids(), (std::vector<std::string>{"airplay:01@Salon"}));
    EXPECT_EQ(call("network_player_selected"),
              R"(ok:{"id":"airplay:01@Salon","name":"Salon","manufacturer":"","model":"","icon_url":null,"ip":"127.0.0.5","kind":"airplay"})");

    // A receiver that no longer answers: the local output.
    reset();
    set("network_player_id", "airplay:03@Cuisine");
    log.clear();
    // The reset has switched AirPlay off, but its stored row is still "true", so this restore
    // turns it on again and searches for the new id, which nobody announces.
    restore();
    EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{std::string(kUnreachable)}));
    EXPECT_FALSE(airplay::current_airplay_receiver());
    EXPECT_TRUE(known_ids().empty());
}

}  // namespace
}  // namespace tavrelo::test
