#include "shell/shell_parts.hpp"

#include <filesystem>
#include <memory>

#include "app/app_handle.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/window_geometry/window_geometry.hpp"
#include "core/window_geometry/window_state.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "shell/screen_area.hpp"

namespace tavrelo::shell {

namespace {

namespace geometry = core::window_geometry;

constexpr std::string_view kTarget = "tavrelo_lib::shell";

geometry::WindowStateStore* g_store = nullptr;  // lives as long as the process

struct Tracked {
    AppHandle* app;
    std::string label;
};

geometry::WindowStateStore& store() {
    if (!g_store) {
        g_store = new geometry::WindowStateStore(helper::files::app_data_dir() / geometry::kStateFileName);
        g_store->load();
        geometry::set_persistence({[] { return g_store->save(); }, g_store->file()});
    }
    return *g_store;
}

// Reads the window's geometry into its record. A maximised or full-screen
// window keeps its normal size and position, so that it comes back to them.
void record(GtkWindow* window, const std::string& label) {
    geometry::WindowState s = store().get(label).value_or(geometry::WindowState{});
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    s.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    s.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (!s.maximized && !s.fullscreen) {
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(window, &w, &h);
        gtk_window_get_position(window, &x, &y);
        if (x != s.x || y != s.y) {
            s.prev_x = s.x;
            s.prev_y = s.y;
        }
        if (w > 0) s.width = static_cast<std::uint32_t>(w);
        if (h > 0) s.height = static_cast<std::uint32_t>(h);
        s.x = x;
        s.y = y;
    }
    store().update(label, s);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    record(GTK_WINDOW(widget), t->label);
    geometry::schedule_geometry_save(*t->app);
    return FALSE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState*, gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    record(GTK_WINDOW(widget), t->label);
    geometry::schedule_geometry_save(*t->app);
    return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    // The GPU start-up marker goes first; any failure, a missing file
    // included, is ignored.
    std::error_code ec;
    std::filesystem::remove(helper::files::app_data_dir() / "gpu_boot_attempt", ec);
    record(GTK_WINDOW(widget), t->label);
    geometry::save_window_geometry(*t->app);
    // Closing the window ends the program.
    begin_quit();
    return FALSE;  // the window closes as usual
}

}  // namespace

std::optional<geometry::WindowSize> screen_workarea(GtkWindow* window, std::optional<GdkPoint> at) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window))) monitor = gdk_display_get_monitor_at_window(display, shown);
    if (monitor == nullptr && at) monitor = gdk_display_get_monitor_at_point(display, at->x, at->y);
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return geometry::WindowSize{area.width, area.height};
}

void apply_window_state(GtkWindow* window, const std::string& label) {
    std::optional<geometry::WindowState> s = store().get(label);
    if (s) {
        if (s->width > 0 && s->height > 0)
            gtk_window_set_default_size(window, static_cast<gint>(s->width), static_cast<gint>(s->height));
        // Positions are honoured where the display server lets a program
        // place its windows (X11); elsewhere the request is ignored.
        gtk_window_move(window, s->x, s->y);
        if (s->maximized) gtk_window_maximize(window);
        if (s->fullscreen) gtk_window_fullscreen(window);
    }
    // The size is in the window's units, which the desktop's scale makes
    // larger on the screen: the work area of the monitor the window opens
    // on, in the same units, bounds it.
    const auto area = screen_workarea(window, s ? std::optional<GdkPoint>(GdkPoint{s->x, s->y}) : std::nullopt);
    if (!area) return;
    gint width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    const geometry::WindowSize fitted = geometry::fit_within({width, height}, *area);
    if (fitted != geometry::WindowSize{width, height}) {
        LOG_INFO(kTarget, "Fenêtre ramenée à l'écran : {}x{} → {}x{}", width, height, fitted.width, fitted.height);
        gtk_window_set_default_size(window, fitted.width, fitted.height);
    }
}

void connect_window_events(AppHandle& app, GtkWindow* window) {
    auto* tracked = new Tracked{&app, gtk_widget_get_name(GTK_WIDGET(window))};
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), tracked);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), tracked);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), tracked);
}

void begin_quit() { core::network_player::airplay::begin_airplay_session_end(); }

void after_event_loop(AppHandle&) {
    // The persistence layer saves at exit by itself, then the run-event
    // callback puts back the compact-mode snapshot.
    if (std::string error = store().save(); !error.empty())
        LOG_WARN(kTarget, "État de la fenêtre non sauvegardé : {}", error);
    geometry::restore_geometry_snapshot(true);
}

}  // namespace tavrelo::shell
