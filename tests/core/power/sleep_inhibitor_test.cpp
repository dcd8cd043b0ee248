// The thread "veille": the last flag decides, flags are not counted.

#include "core/power/sleep_inhibitor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <thread>
#include <vector>

#include "support/display_support.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::power {
namespace {

struct RecordingInhibitor : SleepInhibitor {
    std::vector<std::string> calls;
    bool held = false;
    void hold() override {
        if (!held) calls.push_back("inhibit");
        held = true;
    }
    void release() override {
        if (held) calls.push_back("close");
        held = false;
    }
};

TEST(SleepInhibitor, TheLastFlagDecidesAndTheLockIsTakenOnce) {
    struct Case {
        std::vector<bool> flags;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{true, true, false}, {"inhibit", "close"}},
        {{true}, {"inhibit", "close"}},  // the channel closing ends the loop and the lock
        {{false, false}, {}},
        {{true, false, true}, {"inhibit", "close", "inhibit", "close"}},
    };
    for (const Case& c : cases) {
        SleepFlagChannel channel;
        RecordingInhibitor inhibitor;
        std::thread veille([&] { sleep_inhibitor_loop(channel, inhibitor); });
        for (bool f : c.flags) channel.send(f);
        channel.close();
        veille.join();
        EXPECT_EQ(inhibitor.calls, c.calls);
    }
}

TEST(SleepInhibitor, FlagsSentBeforeTheThreadStartsAreDropped) {
    // Before the set-up hook the sender slot is empty: sending fails quietly.
    EXPECT_FALSE(send_sleep_flag(true));
}

// The real lock against a logind of the test's own, on a private bus given
// as the system bus.
TEST(SleepInhibitor, HoldsOneLogindIdleLockUntilReleased) {
    using namespace std::chrono_literals;
    if (test::run_with_timeout({"/usr/bin/python3", "-c", "import dbus, gi"}, {}, 10s).exit_code != 0)
        GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    test::TempDir dir;
    test::SessionBus system_bus;
    const auto script = (test::source_dir() / "tests" / "core" / "power" / "logind_mock.py").string();
    test::BackgroundProcess logind({"/usr/bin/python3", script}, {{"DBUS_SESSION_BUS_ADDRESS", system_bus.address()}},
                                   dir.path(), "logind");
    auto count = [&](const std::string& text) {
        const std::string out = logind.out();
        std::size_t n = 0;
        for (std::size_t p = 0; (p = out.find(text, p)) != std::string::npos; ++p) ++n;
        return n;
    };
    auto wait_out = [&](const std::string& text, std::size_t times = 1) {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            if (count(text) >= times) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(wait_out("ready\n")) << logind.err();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address().c_str(), 1);
    auto inhibitor = make_logind_inhibitor();
    inhibitor->hold();
    inhibitor->hold();  // already held: no second lock
    ASSERT_TRUE(wait_out("inhibit what=idle who=Tavrelo why=Lecture en cours mode=block\n")) << logind.err();
    inhibitor->release();
    EXPECT_TRUE(wait_out("released\n")) << logind.out();
    inhibitor->hold();
    inhibitor.reset();  // the lock ends with its holder
    EXPECT_TRUE(wait_out("released\n", 2)) << logind.out();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(count("inhibit "), 2u) << logind.out();
}

}  // namespace
}  // namespace tavrelo::core::power
