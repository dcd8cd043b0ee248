#pragma once
// What the page hears of its window: "window-resized" with the inner size
// { width, height } and "window-moved" with the position { x, y }, in
// logical pixels, each time they change (the compact modes and the micro
// player follow them). Included only by the shell's own sources.

#include <gtk/gtk.h>

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::shell {

inline constexpr const char* kWindowResizedEvent = "window-resized";
inline constexpr const char* kWindowMovedEvent = "window-moved";

// Emits the two events through `app` from the window's configure events.
void connect_window_page_events(AppHandle& app, GtkWindow* window);

}  // namespace tavrelo::shell
