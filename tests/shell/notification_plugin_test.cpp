// Notifications reach the desktop's notification server (one of the test's
// own on a private session bus) without holding the caller.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/display_support.hpp"
#include "shell/plugins/shell_plugins.hpp"
#include "support/test_support.hpp"

namespace tavrelo::shell::plugins {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Starts a Python notification server on a private session bus, sends it notes through
// notification_plugin and reads what arrived from the server's output. The order matters: the
// server has to report ready and this process has to be given the bus address before the first
// note goes out. An ok answer alone does not show that a note arrived, so the accepted notes are
// followed by a wait for the server's line.
TEST(NotificationPlugin, NotifyAndBatchReachTheServerAndBadOptionsAreRefused) {
    if (test::run_with_timeout({"/usr/bin/python3", "-c", "import dbus, gi"}, {}, 10s).exit_code != 0)
        GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    test::TempDir dir;
    test::SessionBus bus;
    const auto script = (test::source_dir() / "tests" / "shell" / "notification_daemon.py").string();
    const auto caps = dir.path() / "caps";
    test::BackgroundProcess server({"/usr/bin/python3", script},
                                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"NOTIFY_CAPS_FILE", caps.string()}},
                                   dir.path(), "notifications");
    // Searches server.out() again every 50 ms for up to 20 s. Text that is already there ends the
    // wait at once, so an expected text has to differ from what earlier notes printed.
    auto wait_out = [&](const std::string& text) {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            if (server.out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(wait_out("ready\n")) << server.err();
    // notification_plugin runs in this process, so the address has to be set here as well as for
    // the server. The assertion above returns first when the server fails to start, leaving the
    // variable untouched.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    commands::Answer a = notification_plugin("notify", json::parse(R"({"options": {"title": "Lecture", "body": "Piste <b>1</b>"}})"));
    EXPECT_TRUE(a.ok) << a.error;
    // The caps file does not exist yet, so the body arrives with its bold tags as sent. The
    // newline right after icon= shows that the icon is empty.
    EXPECT_TRUE(wait_out("notify app=Tavrelo summary=Lecture body=Piste <b>1</b> icon=\n")) << server.out();

    a = notification_plugin("batch", json::parse(R"({"notifications": [{"title": "A"}, {"title": "B", "body": "b"}]})"));
    EXPECT_TRUE(a.ok) << a.error;
    // One text spanning two lines shows that B comes directly after A, so the batch keeps its
    // order.
    EXPECT_TRUE(wait_out("summary=A body= icon=\nnotify app=Tavrelo summary=B body=b")) << server.out();

    // A server that reads bodies as markup gets the text escaped, so that it
    // shows exactly what the page sent.
    std::ofstream(caps) << "body-markup";
    a = notification_plugin("notify", json::parse(R"({"options": {"title": "Titre", "body": "Rock & Roll <i>live</i>"}})"));
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(wait_out("summary=Titre body=Rock &amp; Roll &lt;i&gt;live&lt;/i&gt; icon=\n")) << server.out();

    struct Refusal {
        const char* op;
        const char* args;
        const char* error;
    };
    const Refusal refusals[] = {
        {"notify", R"({"options": {}})", "invalid args `options` for command `notify`"},
        {"notify", R"({"options": {"title": 3}})", "invalid args `options` for command `notify`"},
        {"batch", R"({"notifications": [{"title": "A"}, 5]})", "invalid args `notifications` for command `batch`"},
        {"schedule", R"({})", "plugin:notification|schedule not allowed"},
    };
    for (const Refusal& r : refusals) {
        commands::Answer refused = notification_plugin(r.op, json::parse(r.args));
        EXPECT_FALSE(refused.ok) << r.op << " " << r.args;
        EXPECT_EQ(refused.error, r.error) << r.op << " " << r.args;
    }
    EXPECT_EQ(json::serialize(notification_plugin("is_permission_granted", json::object()).value), "true");
    // The process's shared session connection (libnotify's) would end this
    // test program once the test's bus goes away.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }
    // The private bus ends with this scope, and later tests in the same process must not be left
    // with its address.
    setenv("DBUS_SESSION_BUS_ADDRESS", test::kNoSessionBus, 1);
}

}  // namespace
}  // namespace tavrelo::shell::plugins
