// The page's window operations on a real GTK window under Xvfb: the forms a
// size or position arrives in, the refusals, and what the getters answer.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>

#include "support/display_support.hpp"
#include "shell/plugins/shell_plugins.hpp"
#include "shell/shell.hpp"

namespace tavrelo::shell::plugins {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

std::string text(const commands::Answer& a) { return a.ok ? "ok:" + json::serialize(a.value) : "err:" + a.error; }

// Gives each test its own X server, GDK display and shown window. googletest runs TearDown even
// when SetUp skips or fails, which is why the cleanup checks what was created. The virtual display
// is a member, so it outlives TearDown and the GDK connection closes while the server is still
// there.
class WindowPlugin : public testing::Test {
protected:
    void SetUp() override {
        if (!test::have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        display_.emplace();
        // GDK reads GDK_SCALE while opening a display, so it has to be set before the open. It is
        // unset afterwards, or the next test's display would open at this scale too.
        if (scale_ > 1) setenv("GDK_SCALE", std::to_string(scale_).c_str(), 1);
        display = gdk_display_open(display_->name().c_str());
        ASSERT_NE(display, nullptr);
        // Must come before gtk_init_check, which uses the default display if there is one and
        // otherwise opens the one named by the environment. New windows also go to the default
        // display.
        gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
        unsetenv("GDK_SCALE");
        gtk_init_check(nullptr, nullptr);
        target.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        target.label = "main";
        gtk_window_set_default_size(target.window, 640, 480);
        gtk_widget_show_all(GTK_WIDGET(target.window));
        settle();
    }
    void TearDown() override {
        if (target.window) gtk_widget_destroy(GTK_WIDGET(target.window));
        if (display) {
            // Lets the destruction of the window be processed before its connection goes away.
            settle();
            gdk_display_close(display);
        }
    }
    // Lets the X server answer what was asked of it.
    void settle() {
        // Waits the full 300 ms even when no event is pending: an empty queue can also mean that
        // the server has not replied yet.
        auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) {
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            g_usleep(10'000);
        }
    }
    // The arguments must be valid JSON, since json::parse throws otherwise; an operation without
    // arguments gets "{}".
    commands::Answer call(std::string_view op, const char* args) { return window_plugin(target, op, json::parse(args)); }

    // Read by SetUp, so a derived fixture has to change it before calling the base version.
    int scale_ = 1;
    std::optional<test::VirtualDisplay> display_;
    GdkDisplay* display = nullptr;
    WindowTarget target;
};

// The kind of unit arrives as a wrapping key, as a "type" field or not at all. At scale 1 logical
// and physical pixels are equal, so these cases do not tell which one a bare size means. The cases
// share one window, and each asks for a new size or position, so a setter that does nothing is
// caught. The fractional width 740.4 reads back as 740.
TEST_F(WindowPlugin, SizesAndPositionsInEveryFormTheyArriveIn) {
    struct Case {
        const char* op;
        const char* value;
        const char* getter;
        std::string expected;
    };
    const Case cases[] = {
        {"set_size", R"({"Logical": {"width": 700, "height": 500}})", "inner_size", R"(ok:{"width":700,"height":500})"},
        {"set_size", R"({"Physical": {"width": 720, "height": 510}})", "inner_size", R"(ok:{"width":720,"height":510})"},
        {"set_size", R"({"type": "Logical", "width": 730, "height": 520})", "inner_size", R"(ok:{"width":730,"height":520})"},
        {"set_size", R"({"width": 740.4, "height": 530})", "inner_size", R"(ok:{"width":740,"height":530})"},
        {"set_position", R"({"Logical": {"x": 30, "y": 40}})", "outer_position", R"(ok:{"x":30,"y":40})"},
        {"set_position", R"({"type": "Physical", "x": 50, "y": 60})", "outer_position", R"(ok:{"x":50,"y":60})"},
    };
    for (const Case& c : cases) {
        std::string args = std::string(R"({"label": "main", "value": )") + c.value + "}";
        EXPECT_EQ(text(window_plugin(target, c.op, json::parse(args))), "ok:null") << c.op << " " << c.value;
        // A resize or move is a request to the X server; the getter could still report the old
        // geometry without this wait.
        settle();
        EXPECT_EQ(text(call(c.getter, R"({"label": "main"})")), c.expected) << c.op << " " << c.value;
    }
}

TEST_F(WindowPlugin, BadArgumentsAndOtherWindowsAreRefused) {
    struct Case {
        const char* op;
        const char* args;
        const char* expected;
    };
    // Three kinds of refusal: a malformed argument, a label that matches no window, and an
    // operation that is not allowed even with well-formed arguments. A missing label counts as a
    // malformed argument, not as an unknown window. 1e300 is a valid JSON number but far beyond
    // any integer coordinate.
    const Case cases[] = {
        {"set_size", R"({"label": "main", "value": {"Logical": {"width": 0, "height": 500}}})",
         "err:invalid args `value` for command `set_size`"},
        {"set_size", R"({"label": "main", "value": {"type": "Huge", "width": 10, "height": 10}})",
         "err:invalid args `value` for command `set_size`"},
        {"set_size", R"({"label": "main", "value": {"width": "10", "height": 10}})",
         "err:invalid args `value` for command `set_size`"},
        {"set_position", R"({"label": "main", "value": {"x": 1e300, "y": 0}})",
         "err:invalid args `value` for command `set_position`"},
        {"set_always_on_top", R"({"label": "main", "value": "yes"})",
         "err:invalid args `value` for command `set_always_on_top`"},
        {"is_visible", R"({"label": "other"})", "err:window not found"},
        {"is_visible", R"({})", "err:invalid args `label` for command `is_visible`"},
        {"set_decorations", R"({"label": "main", "value": true})", "err:plugin:window|set_decorations not allowed"},
        {"destroy", R"({"label": "main"})", "err:plugin:window|destroy not allowed"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(call(c.op, c.args)), c.expected) << c.op << " " << c.args;
}

TEST_F(WindowPlugin, GettersFollowTheWindow) {
    // Takes no label, unlike the getters below that ask about one window.
    EXPECT_EQ(text(call("get_all_windows", "{}")), R"(ok:["main"])");
    EXPECT_EQ(text(call("is_visible", R"({"label": "main"})")), "ok:true");
    EXPECT_EQ(text(call("scale_factor", R"({"label": "main"})")), "ok:1E0");
    EXPECT_EQ(text(call("is_always_on_top", R"({"label": "main"})")), "ok:false");
    EXPECT_EQ(text(call("set_always_on_top", R"({"label": "main", "value": true})")), "ok:null");
    EXPECT_EQ(text(call("is_always_on_top", R"({"label": "main"})")), "ok:true");
    EXPECT_EQ(text(call("set_resizable", R"({"label": "main", "value": false})")), "ok:null");
    EXPECT_EQ(text(call("is_resizable", R"({"label": "main"})")), "ok:false");
    EXPECT_EQ(text(call("set_title", R"({"label": "main", "value": "Tavrelo · x"})")), "ok:null");
    EXPECT_EQ(text(call("title", R"({"label": "main"})")), R"(ok:"Tavrelo · x")");
    EXPECT_EQ(text(call("hide", R"({"label": "main"})")), "ok:null");
    // Hiding is followed by a wait; the three setters above are read back at once.
    settle();
    EXPECT_EQ(text(call("is_visible", R"({"label": "main"})")), "ok:false");
    const commands::Answer monitors = call("available_monitors", R"({"label": "main"})");
    // Fatal checks, because the next line indexes the array.
    ASSERT_TRUE(monitors.ok);
    ASSERT_EQ(monitors.value.as_array().size(), 1u);
    EXPECT_TRUE(monitors.value.as_array()[0].as_object().contains("workArea"));
    // The point lies far to the left of the single monitor; that is a successful null, not an
    // error.
    EXPECT_EQ(text(call("monitor_from_point", R"({"label": "main", "x": -5000, "y": 0})")), "ok:null");
}

// On a display at scale 2 the page's physical pixels are twice GTK's.
class WindowPluginAtScaleTwo : public WindowPlugin {
protected:
    // The scale has to be in place before the base SetUp opens the display.
    void SetUp() override {
        scale_ = 2;
        WindowPlugin::SetUp();
    }
};

TEST_F(WindowPluginAtScaleTwo, PhysicalPixelsAreTwiceTheLogicalOnes) {
    EXPECT_EQ(text(call("scale_factor", R"({"label": "main"})")), "ok:2E0");
    EXPECT_EQ(text(call("set_size", R"({"label": "main", "value": {"Physical": {"width": 800, "height": 600}}})")), "ok:null");
    settle();
    EXPECT_EQ(text(call("inner_size", R"({"label": "main"})")), R"(ok:{"width":800,"height":600})");
    // Asks GTK directly: a setter and a getter that both ignored the scale would still agree on
    // 800x600. 800 physical pixels are 400 of GTK's units; in the other direction, 500 logical
    // ones read back as 1000.
    int width = 0, height = 0;
    gtk_window_get_size(target.window, &width, &height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    EXPECT_EQ(text(call("set_size", R"({"label": "main", "value": {"Logical": {"width": 500, "height": 350}}})")), "ok:null");
    settle();
    EXPECT_EQ(text(call("inner_size", R"({"label": "main"})")), R"(ok:{"width":1000,"height":700})");
}

// The display is 1600x1200, 800x600 of the window's units at scale 2: a size
// or a minimum made for scale 1 is cut to the screen instead of pushing the
// window past its edge.
TEST_F(WindowPluginAtScaleTwo, NoSizeOrMinimumLeavesTheScreen) {
    // 1280x900 logical would be 2560x1800 physical, so both sides are cut to the screen.
    EXPECT_EQ(text(call("set_size", R"({"label": "main", "value": {"Logical": {"width": 1280, "height": 900}}})")), "ok:null");
    settle();
    EXPECT_EQ(text(call("inner_size", R"({"label": "main"})")), R"(ok:{"width":1600,"height":1200})");
    // Shrinks the window first, so that the minimum has to enlarge it. Of 700x700 the width fits
    // into 800 and stays, while the height is cut to 600.
    EXPECT_EQ(text(call("set_size", R"({"label": "main", "value": {"Logical": {"width": 500, "height": 350}}})")), "ok:null");
    EXPECT_EQ(text(call("set_min_size", R"({"label": "main", "value": {"Logical": {"width": 700, "height": 700}}})")), "ok:null");
    settle();
    int width = 0, height = 0;
    gtk_window_get_size(target.window, &width, &height);
    EXPECT_EQ(width, 700);
    EXPECT_EQ(height, 600);
}

// Before the page paints, the window shows the background of the theme the
// page will draw: a light theme must not open on a dark frame.
TEST(FirstFrameColour, FollowsTheStoredThemeThenTheSystem) {
    using Colour = std::array<std::uint8_t, 4>;
    const Colour light{0xF6, 0xF4, 0xEF, 255};
    const Colour dark{0x0B, 0x0D, 0x0C, 255};
    // An exact "light" or "dark" wins over the system setting; other text, the empty string
    // included, follows the system. "Dark" is paired with a light system because matching without
    // regard to case would then give the dark colour.
    const struct {
        const char* theme;
        bool system_dark;
        Colour expected;
    } cases[] = {
        {"light", true, light}, {"light", false, light}, {"dark", false, dark}, {"dark", true, dark},
        {"auto", false, light}, {"auto", true, dark},    {"", false, light},    {"", true, dark},
        {"Dark", false, light},  // stored values are exact words; the page reads them the same way
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_frame_colour(c.theme, c.system_dark), c.expected) << c.theme << " / " << c.system_dark;
}

}  // namespace
}  // namespace tavrelo::shell::plugins
