// The media server's five commands and its start at launch, on a real
// database through the real dispatch. Tests that start a server run inside
// the test's network namespace: the server announces itself by multicast.

#include "commands/network/dlna_command.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>

#include "commands/app/app_support.hpp"
#include "support/log_capture.hpp"
#include "support/net_namespace.hpp"
#include "support/udp_probe.hpp"

namespace tavrelo::test {
namespace {

using namespace std::chrono_literals;

// Drives the media server's commands and its launch routine, checking each answer as literal text
// and then the settings rows behind it. `store` and `setting` go straight to the settings table,
// so a test can plant values in forms the commands would not write and see exactly what a command
// left there. `status` builds the expected answer, while `answers_http` and `slot_holds_server`
// tell whether a server really listens and whether the application state still holds one. The
// destructor stops whatever server a test leaves in the slot, also when a failed ASSERT has ended
// the test early.
class DlnaCommandTest : public AppCommandTest {
protected:
    ~DlnaCommandTest() override { runtime.block_on(commands::network::stop_dlna_slot(app_state())); }

    // The result is the command line's output: a row gives its value plus a newline, a missing row
    // gives nothing. So "" means never stored, while "\n" means stored as an empty text.
    std::string setting(std::string_view key) {
        return cli("SELECT value FROM settings WHERE key = '" + std::string(key) + "'");
    }
    // Inserts the row or overwrites it, without going through any command's checks. Both texts are
    // pasted into the SQL as they are, so they must not contain a single quote.
    void store(std::string_view key, std::string_view value) {
        cli("INSERT INTO settings (key, value) VALUES ('" + std::string(key) + "', '" + std::string(value) +
            "') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    }
    // Cuts the three characters "ok:" and parses the rest. An error answer is recorded as a
    // failure but does not end the test here; the null value returned then makes the caller's
    // `at()` throw.
    static boost::json::value parsed(const std::string& answer) {
        EXPECT_EQ(answer.rfind("ok:", 0), 0u) << answer;
        return answer.rfind("ok:", 0) == 0 ? boost::json::parse(answer.substr(3)) : boost::json::value();
    }
    // The order of the keys and the absence of spaces are part of what is compared. A stopped
    // server still shows its configured port, but its url is null. The name goes in without JSON
    // escaping, so only plain names can be passed.
    static std::string status(bool running, std::string_view name, int port) {
        return "ok:{\"running\":" + std::string(running ? "true" : "false") + ",\"friendly_name\":\"" +
               std::string(name) + "\",\"port\":" + std::to_string(port) + ",\"url\":" +
               (running ? "\"http://127.0.0.1:" + std::to_string(port) + "\"" : std::string("null")) + "}";
    }
    // Only opens a TCP connection and sends no request, so true means that something listens on
    // the port, whichever program it is. The error code overload turns a refused connection into
    // false instead of an exception.
    static bool answers_http(int port) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket client(io);
        boost::system::error_code ec;
        client.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)}, ec);
        return !ec;
    }
    bool slot_holds_server() { return app_state().dlna_server->handle != nullptr; }
};

// The first read has to create the uuid and store it; the second read must then return the same
// one.
TEST_F(DlnaCommandTest, SettingsDefaultsAndTheUuidMadeOnce) {
    const auto first = parsed(call("dlna_get_settings"));
    const std::string uuid(first.at("uuid").as_string());
    // The uuid differs from one database to the next, so it is taken from the answer and spliced
    // into the expected text; everything else is fixed, including the order of the keys.
    EXPECT_EQ(boost::json::serialize(first),
              R"({"enabled":false,"friendly_name":"Tavrelo Media Server","port":8200,"uuid":")" + uuid + "\"}");
    ASSERT_EQ(uuid.size(), 36u);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // 36 characters are 32 lowercase hex digits in groups of 8, 4, 4, 4 and 12, which puts the
        // four dashes at 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(uuid[i], '-');
        else EXPECT_NE(std::string_view("0123456789abcdef").find(uuid[i]), std::string_view::npos) << uuid;
    }
    EXPECT_EQ(setting("dlna_uuid"), uuid + "\n");
    EXPECT_EQ(parsed(call("dlna_get_settings")).at("uuid").as_string(), uuid);
    EXPECT_EQ(call("dlna_status"), status(false, "Tavrelo Media Server", 8200));
}

// Covers values found in the table whatever wrote them: a port that cannot be read falls back to
// 8200, whereas an empty name or uuid is kept as a real value.
TEST_F(DlnaCommandTest, StoredTextsAsRead) {
    // A leading plus and leading zeros are accepted ("+80" and "00080" both give 80), a space on
    // either side is not. 65535 is the last value taken, 65536 falls back. "0" is read as 0,
    // although the update command refuses that port.
    struct PortCase {
        const char* stored;
        int port;
    } ports[] = {{"+80", 80}, {" 80", 8200}, {"80 ", 8200}, {"65535", 65535}, {"65536", 8200}, {"-1", 8200},
                 {"0", 0},    {"abc", 8200}, {"", 8200},    {"+", 8200},       {"0x50", 8200}, {"00080", 80}};
    for (const auto& c : ports) {
        store("dlna_port", c.stored);
        EXPECT_EQ(parsed(call("dlna_get_settings")).at("port").as_int64(), c.port) << '"' << c.stored << '"';
    }
    for (const char* flag : {"TRUE", "1", "true ", "yes", ""}) {
        store("dlna_enabled", flag);
        EXPECT_FALSE(parsed(call("dlna_get_settings")).at("enabled").as_bool()) << flag;
    }
    store("dlna_enabled", "true");
    EXPECT_TRUE(parsed(call("dlna_get_settings")).at("enabled").as_bool());
    store("dlna_friendly_name", "");
    store("dlna_uuid", "");
    const auto kept = parsed(call("dlna_get_settings"));
    EXPECT_EQ(kept.at("friendly_name").as_string(), "");
    EXPECT_EQ(kept.at("uuid").as_string(), "");
    // The row is there and still empty: reading did not replace it with a new uuid.
    EXPECT_EQ(setting("dlna_uuid"), "\n");
}

// The rows run in order on one database, so each starts from what the earlier ones stored.
TEST_F(DlnaCommandTest, UpdateSettingsOnAStoppedServer) {
    // The third row shows the order of the work: "  Salon  " is trimmed and stored before port 0
    // is refused, so the name stays although the answer is an error. In the first row the empty
    // name is refused before port 9000 is looked at, and nothing is stored. A null or absent
    // argument leaves its setting alone.
    struct Case {
        std::string args;
        std::string answer;
        std::string name;  // stored afterwards ("" + "\n" when none)
        std::string port;
    } cases[] = {
        {R"({"friendlyName":"","port":9000})", "le nom du serveur ne peut pas être vide", "", ""},
        {R"({"friendlyName":" \t\u3000 "})", "le nom du serveur ne peut pas être vide", "", ""},
        {R"({"friendlyName":"  Salon  ","port":0})", "le port doit être supérieur à 0", "Salon", ""},
        {R"({"friendlyName":"\u00a0Cuisine\n","port":9100})", status(false, "Cuisine", 9100), "Cuisine", "9100"},
        {R"({"friendlyName":null,"port":null})", status(false, "Cuisine", 9100), "Cuisine", "9100"},
        {R"({})", status(false, "Cuisine", 9100), "Cuisine", "9100"},
        {R"({"port":65535})", status(false, "Cuisine", 65535), "Cuisine", "65535"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("dlna_update_settings", c.args), c.answer) << c.args;
        EXPECT_EQ(setting("dlna_friendly_name"), c.name.empty() ? "" : c.name + "\n") << c.args;
        EXPECT_EQ(setting("dlna_port"), c.port.empty() ? "" : c.port + "\n") << c.args;
    }
    // Names are stored as given (the documents escape them where written).
    const std::string odd = "A&B <x> \\\"q\\\" " + std::string(10'000, 'n');
    // `odd` is already in JSON's escaped form, so each \" in it comes back as a single quote
    // character once parsed. The 10,000 letters must come back uncut.
    EXPECT_EQ(parsed(call("dlna_update_settings", R"({"friendlyName":")" + odd + "\"}")).at("friendly_name").as_string(),
              "A&B <x> \"q\" " + std::string(10'000, 'n'));
    // Port 0 above reached the command's own check; these values do not fit the argument's type,
    // so the answer names the command and the port stored last, 65535, stays.
    for (const char* bad : {R"({"port":-1})", R"({"port":65536})", R"({"port":80.5})", R"({"port":"80"})",
                            R"({"friendlyName":5})"}) {
        const std::string answer = call("dlna_update_settings", bad);
        EXPECT_NE(answer.find("dlna_update_settings"), std::string::npos) << bad << " → " << answer;
        EXPECT_EQ(setting("dlna_port"), "65535\n") << bad;
    }
    EXPECT_FALSE(slot_holds_server());
}

TEST_F(DlnaCommandTest, StartRestartOnANewPortAndStop) {
    // Comes first because ports belong to a network namespace: the one picked next must be free
    // where the server will listen.
    TAVRELO_IN_NET_NAMESPACE();
    const int first = free_loopback_port();
    store("dlna_port", std::to_string(first));
    store("dlna_friendly_name", "Salon");
    EXPECT_EQ(call("dlna_stop"), status(false, "Salon", first));  // nothing to stop
    EXPECT_EQ(setting("dlna_enabled"), "false\n");

    EXPECT_EQ(call("dlna_start"), status(true, "Salon", first));
    EXPECT_EQ(setting("dlna_enabled"), "true\n");
    EXPECT_TRUE(answers_http(first));
    // "kept" is a marker that neither start nor stop writes, so finding it again later proves that
    // the row was not touched in between.
    store("dlna_enabled", "kept");
    EXPECT_EQ(call("dlna_start"), status(true, "Salon", first));  // already running: nothing written
    EXPECT_EQ(setting("dlna_enabled"), "kept\n");
    EXPECT_EQ(call("dlna_status"), status(true, "Salon", first));

    // Picked while the first server is still listening, so the two ports differ.
    const int second = free_loopback_port();
    EXPECT_EQ(call("dlna_update_settings", R"({"port":)" + std::to_string(second) + "}"),
              status(true, "Salon", second));
    EXPECT_TRUE(answers_http(second));
    EXPECT_FALSE(answers_http(first));
    // The restarted server is found with its new port.
    UdpProbe searcher;
    // A datagram can be lost or arrive before the restarted server listens for it, so each attempt
    // sends the search again and waits 200 ms for a reply.
    ASSERT_TRUE(eventually([&] {
        searcher.send_to("M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n");
        auto reply = searcher.receive(200ms);
        return reply && reply->find("LOCATION: http://127.0.0.1:" + std::to_string(second) + "/description.xml\r\n") !=
                            std::string::npos;
    }));
    // No arguments: the running server restarts all the same.
    EXPECT_EQ(call("dlna_update_settings"), status(true, "Salon", second));
    EXPECT_TRUE(answers_http(second));
    EXPECT_EQ(setting("dlna_enabled"), "kept\n");

    // Stopping replaces the marker with "false" but keeps the new port in the settings.
    EXPECT_EQ(call("dlna_stop"), status(false, "Salon", second));
    EXPECT_EQ(setting("dlna_enabled"), "false\n");
    EXPECT_FALSE(answers_http(second));
    EXPECT_FALSE(slot_holds_server());
}

TEST_F(DlnaCommandTest, StartOnAPortHeldByAnotherProcess) {
    TAVRELO_IN_NET_NAMESPACE();
    const int port = free_loopback_port();
    PeerProcess holder;
    // Another program listening on the port: Python's own HTTP server.
    ASSERT_TRUE(holder.start({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind", "0.0.0.0"},
                             root / "holder.log"));
    // Without this wait the start below could take the port before the other program does, and
    // would then succeed.
    ASSERT_TRUE(holder.wait_ready([&] { return answers_http(port); })) << holder.log();
    store("dlna_port", std::to_string(port));

    EXPECT_EQ(call("dlna_start"), "DLNA start failed: I/O error: Address already in use");
    // The switch is written only once the server runs; a failed start leaves no row at all.
    EXPECT_EQ(setting("dlna_enabled"), "");
    EXPECT_FALSE(slot_holds_server());

    // At launch: the ten-line message, and the server stays stopped.
    store("dlna_enabled", "true");
    // Created after the failed start, so it captures only what the launch logs.
    LogCapture logs;
    runtime.block_on(commands::network::dlna_autostart(app_state()));
    const std::string expected =
        "DLNA auto-start: port " + std::to_string(port) +
        " déjà utilisé.\nCauses possibles :\n• Une instance précédente de Tavrelo est encore en cours d'exécution.\n"
        "• Un autre serveur DLNA tourne sur ta machine (Plex, Jellyfin, MiniDLNA,\nWindows Media Player Network "
        "Sharing).\n• Un autre processus écoute sur ce port.\nSolutions :\n• Vérifier les apps en cours (Gestionnaire "
        "de tâches Windows / ps -ef).\n• Changer le port dans Réglages → Réseau → Port HTTP.\n• Désactiver "
        "l'auto-start DLNA dans les réglages.";
    bool found = false;
    // Other lines may be captured too, so the message is searched for. Level and target are
    // checked only on a match, which is why `found` is needed: without it a missing message would
    // pass.
    for (const auto& line : logs.lines())
        if (line.message == expected) {
            found = true;
            EXPECT_EQ(line.level, log::Level::Error);
            EXPECT_EQ(line.target, commands::network::kDlnaCommandLogTarget);
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(call("dlna_status"), status(false, "Tavrelo Media Server", port));
    // A failed launch does not switch the setting off, so the next launch tries again.
    EXPECT_EQ(setting("dlna_enabled"), "true\n");
}

TEST_F(DlnaCommandTest, AutostartOnlyWhenEnabledIsExactlyTrue) {
    TAVRELO_IN_NET_NAMESPACE();
    const int port = free_loopback_port();
    store("dlna_port", std::to_string(port));
    // One capture spans the whole test: the exact two-line list further down also shows that the
    // rounds with "TRUE" and "1" added nothing.
    LogCapture logs;
    for (const char* flag : {"TRUE", "1"}) {
        store("dlna_enabled", flag);
        runtime.block_on(commands::network::dlna_autostart(app_state()));
        EXPECT_FALSE(slot_holds_server()) << flag;
        EXPECT_TRUE(logs.messages(commands::network::kDlnaCommandLogTarget).empty()) << flag;
    }
    EXPECT_NE(setting("dlna_uuid"), "");  // read at every launch, enabled or not

    store("dlna_enabled", "true");
    runtime.block_on(commands::network::dlna_autostart(app_state()));
    EXPECT_TRUE(slot_holds_server());
    EXPECT_EQ(logs.messages(commands::network::kDlnaCommandLogTarget),
              (std::vector<std::string>{"DLNA auto-start: launching server (enabled in settings)",
                                        "DLNA server running"}));
    EXPECT_EQ(call("dlna_status"), status(true, "Tavrelo Media Server", port));
    EXPECT_TRUE(answers_http(port));
}

// Runs the command in a separate program, which must exit by itself although it has started a
// server.
TEST_F(DlnaCommandTest, DriverEndsAfterAStart) {
    TAVRELO_IN_NET_NAMESPACE();
    const int port = free_loopback_port();
    store("dlna_port", std::to_string(port));
    const auto started = std::chrono::steady_clock::now();
    // The program gets its home and data directories from the test, so the row it writes can be
    // read back below. If it hangs, `timeout` ends it after 30 s and returns a nonzero code.
    const auto r = run_process({"timeout", "30", built_program("tavrelo_invoke").string(), "--wait-ms", "300",
                                "dlna_start", "{}"},
                               {{"HOME", home.string()}, {"XDG_DATA_HOME", (root / "data").string()}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The program prints the bare JSON and a newline, so the prefix is added on one side and the
    // newline on the other.
    EXPECT_EQ("ok:" + r.out, status(true, "Tavrelo Media Server", port) + "\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(setting("dlna_enabled"), "true\n");
}

}  // namespace
}  // namespace tavrelo::test
