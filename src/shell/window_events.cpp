#include "shell/window_events.hpp"

#include <boost/json.hpp>

#include <climits>

#include "app/app_handle.hpp"

namespace tavrelo::shell {

namespace {

struct Last {
    AppHandle* app;
    int width = -1, height = -1, x = INT_MIN, y = INT_MIN;
};

// A configure event comes for every change of size, position or stacking;
// only real changes reach the page.
gboolean on_configure_for_page(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* last = static_cast<Last*>(data);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    if (width != last->width || height != last->height) {
        last->width = width;
        last->height = height;
        (void)last->app->emit(kWindowResizedEvent, boost::json::object{{"width", width}, {"height", height}});
    }
    if (x != last->x || y != last->y) {
        last->x = x;
        last->y = y;
        (void)last->app->emit(kWindowMovedEvent, boost::json::object{{"x", x}, {"y", y}});
    }
    return FALSE;
}

}  // namespace

void connect_window_page_events(AppHandle& app, GtkWindow* window) {
    // Lives as long as the window, which lives as long as the process.
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_for_page), new Last{&app});
}

}  // namespace tavrelo::shell
