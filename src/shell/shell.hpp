#pragma once
// The window shell: one GTK application holding the main window and its web
// view, the page's URL scheme served from the compiled-in asset table, the
// command bridge between the page and the command table, the event channel
// to the page, and the single-instance guard on the session bus.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::state {
struct AppState;
}

namespace tavrelo::shell {

struct ShellOptions {
    std::vector<std::string> argv;  // the program path first
    std::string cwd;
    bool automation = false;  // lets WebKitWebDriver drive the view
    // Whether the view composites its layers (choose_web_rendering).
    bool composite = true;
    // The stored "theme" setting ("light", "dark", "auto" or empty when
    // unset): the window's colour before the page paints follows it.
    std::string theme;
    // The stored "accent_color" setting: the window draws the page's
    // start-up screen itself only in the default accent.
    std::string accent;
};

// Chooses how the web view will draw, once, before any thread of the
// process starts (it may set the web engine's environment, which another
// thread reading the environment meanwhile could see half written). Without
// a GPU, and outside WebDriver (whose screenshots of a page that draws
// nothing new never come back without compositing), the view paints on the
// processor without compositing, and WebKit is told to leave its DMA-BUF
// renderer aside: probing it set up Mesa's GL in the window's process while
// the web context was made, a tenth of a second of the main thread, for a
// renderer the view then never used. A value of the variable the user set
// stays; the programs the window starts inherit it. Answers whether the
// view composites.
bool choose_web_rendering(bool automation);

// Bounds how far the page's script heap grows between two collections (the
// web process reads the engine's settings from the environment it inherits),
// at the same moment as choose_web_rendering and for the same reason. A value
// the user set stays.
void bound_page_heap_growth();

// What the window shows before the page's first paint: the page background
// of the theme the page is about to draw — "dark" and "light" as stored,
// anything else following the system's preference.
std::array<std::uint8_t, 4> first_frame_colour(std::string_view theme, bool system_dark);

// The shell's part of the start-up sequence, on the main thread: the guard,
// the managed state, the handlers, the application context (built on a
// thread of its own), the build — where a later start hands its arguments
// to the running instance and answers 0 — and then the event loop until the
// application exits. Answers the process's exit code.
int run_shell(state::AppState state, ShellOptions options);

// The bus name of the single-instance guard: $FLATPAK_ID when it is set and
// a valid application id, else the application identifier.
std::string single_instance_id();

}  // namespace tavrelo::shell
