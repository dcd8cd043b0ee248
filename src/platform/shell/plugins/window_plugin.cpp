/*
 * Answers the page's window calls for the one GTK window held in `WindowTarget`. `window_plugin`
 * compares the operation name from top to bottom: the window list first, since it needs no label,
 * then the label check that everything later relies on, then the questions, then the actions.
 * Sizes and positions are multiplied by a scale factor on their way out; those coming in with
 * `set_size`, `set_position` and `set_min_size` go through `dimension`, which brings them down to
 * logical pixels. A name that matches nothing falls through to the refusal at the end.
 */
#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/shell/plugins/plugin_args.hpp"
#include "platform/shell/plugins/shell_plugins.hpp"

namespace tavrelo::platform::shell::plugins {

namespace {

// Sizes and positions cross the bridge in physical pixels, as the page's
// window client expects; GTK works in logical pixels (scale 1 or 2).
int scale_of(GtkWindow* w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

// Whole pixels, as integers in the JSON.
json::object xy(std::int64_t x, std::int64_t y) { return {{"x", x}, {"y", y}}; }
json::object wh(std::int64_t w, std::int64_t h) { return {{"width", w}, {"height", h}}; }

// A window that is not realized yet has no GdkWindow; its state reads as no flags at all, so
// neither minimized, maximized nor fullscreen.
GdkWindowState state_of(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// Scaled by the monitor's own factor, not the window's: 1920 by 1080 logical pixels at scale 2 are
// reported as 3840 by 2160. A monitor without a known model has a null name.
json::object monitor_json(GdkMonitor* m) {
    GdkRectangle geo{}, work{};
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    const char* model = gdk_monitor_get_model(m);
    json::object out;
    out["name"] = model ? json::value(json::string(model)) : json::value(nullptr);
    out["size"] = wh(geo.width * s, geo.height * s);
    out["position"] = xy(geo.x * s, geo.y * s);
    out["workArea"] = json::object{{"position", xy(work.x * s, work.y * s)}, {"size", wh(work.width * s, work.height * s)}};
    out["scaleFactor"] = static_cast<double>(s);
    return out;
}

json::value monitor_or_null(GdkMonitor* m) { return m ? json::value(monitor_json(m)) : json::value(nullptr); }

// A size or position in one of the forms the page sends:
// {"Logical": {…}} / {"Physical": {…}}, {"type": "Logical", …}, or the bare
// members (logical). Answers logical pixels.
std::optional<std::pair<double, double>> dimension(const json::value* v, const char* a, const char* b, int scale) {
    if (!v || !v->is_object()) return std::nullopt;
    const json::object* o = &v->as_object();
    bool physical = false;
    if (const json::value* inner = o->if_contains("Logical"); inner && inner->is_object()) {
        o = &inner->as_object();
    } else if (const json::value* inner = o->if_contains("Physical"); inner && inner->is_object()) {
        o = &inner->as_object();
        physical = true;
    } else if (const json::value* type = o->if_contains("type"); type && type->is_string()) {
        // Only the two known names pass. A `type` that is not a string never gets here, and the
        // members are then read as logical.
        if (type->as_string() == "Physical")
            physical = true;
        else if (type->as_string() != "Logical")
            return std::nullopt;
    }
    // The parser may store a number as signed, unsigned or floating, so all three are read. `o` is
    // captured by reference and by now points at the object that holds the members, wrapped or
    // bare.
    auto num = [&](const char* key) -> std::optional<double> {
        const json::value* n = o->if_contains(key);
        if (!n) return std::nullopt;
        if (n->is_int64()) return static_cast<double>(n->as_int64());
        if (n->is_uint64()) return static_cast<double>(n->as_uint64());
        if (n->is_double() && std::isfinite(n->as_double())) return n->as_double();
        return std::nullopt;
    };
    auto x = num(a), y = num(b);
    if (!x || !y) return std::nullopt;
    // At scale 2 a physical size of 1600 by 900 becomes 800 by 450; the division is in floating
    // point, so odd values keep their half.
    if (physical) return std::pair{*x / scale, *y / scale};
    return std::pair{*x, *y};
}

// Keeps the later `lround` and the cast to `int` far inside their range. A NaN would fail both
// comparisons and be refused too.
bool fits_int(double v) { return v >= -1e6 && v <= 1e6; }

// The drag starts as if button 1 were held at the pointer's present place. GDK reports that place
// in the logical root coordinates that GTK expects, so no scale is applied; without a pointer the
// drag starts from 0, 0.
void begin_drag(GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace

commands::Answer window_plugin(WindowTarget& t, std::string_view op, const json::value& args) {
    PluginArgs a(op, args);
    GtkWindow* w = t.window;
    if (op == "get_all_windows") return ok(json::array{json::string(t.label)});
    std::optional<std::string> label = a.text("label");
    if (!label) return a.bad("label");
    // A null window gives the same answer as a label that names another one; past this line `w`
    // can be used freely.
    if (*label != t.label || w == nullptr) return fail("window not found");
    GtkWidget* widget = GTK_WIDGET(w);
    const int s = scale_of(w);
    // Read once, before any action, so `toggle_maximize` decides by the state from before the
    // call.
    const GdkWindowState st = state_of(w);

    // Questions.
    if (op == "activity_name" || op == "scene_identifier") return ok(nullptr);
    if (op == "title") return ok(json::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    if (op == "scale_factor") return ok(static_cast<double>(s));
    if (op == "is_visible") return ok(gtk_widget_get_visible(widget) != 0);
    if (op == "is_minimized") return ok((st & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (op == "is_maximized") return ok((st & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (op == "is_fullscreen") return ok((st & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (op == "is_focused") return ok(gtk_window_is_active(w) != 0);
    if (op == "is_decorated") return ok(gtk_window_get_decorated(w) != 0);
    if (op == "is_resizable" || op == "is_maximizable") return ok(gtk_window_get_resizable(w) != 0);
    if (op == "is_minimizable") return ok(true);
    if (op == "is_closable") return ok(gtk_window_get_deletable(w) != 0);
    if (op == "is_enabled") return ok(gtk_widget_get_sensitive(widget) != 0);
    // Either source is enough: the wish recorded by `set_always_on_top`, even when GDK does not
    // report the state, or the state itself, when something else raised the window.
    if (op == "is_always_on_top") return ok(t.always_on_top || (st & GDK_WINDOW_STATE_ABOVE) != 0);
    if (op == "inner_size" || op == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        if (op == "outer_size")
            if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
                // GTK's size leaves out the window manager's decorations, while the frame extents
                // include them. Taking the larger of each keeps the outer size from falling below
                // the inner one.
                GdkRectangle frame{};
                gdk_window_get_frame_extents(gdk, &frame);
                width = std::max(width, frame.width);
                height = std::max(height, frame.height);
            }
        return ok(wh(width * s, height * s));
    }
    if (op == "inner_position" || op == "outer_position") {
        int x = 0, y = 0;
        // Without a GdkWindow both questions fall back to the position GTK holds. With one, the
        // outer position is the corner of the decorated frame and the inner one the origin of the
        // window itself.
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (gdk && op == "outer_position") {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        } else if (gdk) {
            gdk_window_get_origin(gdk, &x, &y);
        } else {
            gtk_window_get_position(w, &x, &y);
        }
        return ok(xy(x * s, y * s));
    }
    if (op == "theme") {
        GtkSettings* settings = gtk_settings_get_default();
        // Must be a `gboolean`, which is an `int`: `g_object_get` writes that many bytes through
        // the pointer, more than a `bool` holds. It stays FALSE, so "light", when there are no
        // settings.
        gboolean dark = FALSE;
        if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        return ok(json::string(dark ? "dark" : "light"));
    }
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (op == "current_monitor") {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        return ok(monitor_or_null(display && gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
    }
    if (op == "primary_monitor") {
        GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
        // GDK answers null when no monitor is marked primary; the first in its list then stands
        // in, and null is left for a display with none.
        if (!m && display && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
        return ok(monitor_or_null(m));
    }
    if (op == "available_monitors") {
        json::array list;
        // Without a display the loop does not start, and the answer is an empty list.
        for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return ok(std::move(list));
    }
    if (op == "monitor_from_point") {
        std::optional<double> x = a.number("x"), y = a.number("y");
        if (!x) return a.bad("x");
        if (!y) return a.bad("y");
        for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle geo{};
            gdk_monitor_get_geometry(m, &geo);
            int ms = std::max(1, gdk_monitor_get_scale_factor(m));
            // The point is in physical pixels, so each rectangle is scaled by its monitor's factor
            // before the test. The far edges are left out: with one monitor from 0 to 1920 and the
            // next from 1920, both at scale 1, x = 1920 belongs to the second.
            if (*x >= geo.x * ms && *x < (geo.x + geo.width) * ms && *y >= geo.y * ms && *y < (geo.y + geo.height) * ms)
                return ok(monitor_json(m));
        }
        // A point outside every monitor is answered with null, not with an error.
        return ok(nullptr);
    }
    if (op == "cursor_position") {
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("no pointer");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return ok(xy(x * s, y * s));
    }

    // Actions.
    if (op == "show") {
        gtk_widget_show(widget);
        return ok();
    }
    if (op == "hide") {
        gtk_widget_hide(widget);
        return ok();
    }
    if (op == "minimize") {
        gtk_window_iconify(w);
        return ok();
    }
    if (op == "maximize") {
        gtk_window_maximize(w);
        return ok();
    }
    if (op == "unmaximize") {
        gtk_window_unmaximize(w);
        return ok();
    }
    if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
        // The internal form leaves a window of fixed size as it is and still answers success; the
        // plain form does not look at that.
        if (op == "internal_toggle_maximize" && !gtk_window_get_resizable(w)) return ok();
        if (st & GDK_WINDOW_STATE_MAXIMIZED)
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return ok();
    }
    if (op == "close") {
        gtk_window_close(w);  // through the close request, like the system's close button
        return ok();
    }
    if (op == "center") {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        GdkMonitor* m = display && gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (!m) return fail("no monitor");
        GdkRectangle work{};
        gdk_monitor_get_workarea(m, &work);
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        // Half of the free space goes to each side: in a work area 1920 wide that starts at 0, a
        // window 800 wide moves to x = 560. All values here are logical, so no scale is needed.
        gtk_window_move(w, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
        return ok();
    }
    if (op == "start_dragging") {
        begin_drag(w);
        return ok();
    }
    if (op == "set_always_on_top" || op == "set_fullscreen" || op == "set_resizable") {
        std::optional<bool> on = a.boolean("value");
        // Read before the three operations part, so a call refused for its `value` has changed
        // nothing.
        if (!on) return a.bad("value");
        if (op == "set_always_on_top") {
            t.always_on_top = *on;
            gtk_window_set_keep_above(w, *on);
        } else if (op == "set_fullscreen") {
            if (*on)
                gtk_window_fullscreen(w);
            else
                gtk_window_unfullscreen(w);
        } else {
            gtk_window_set_resizable(w, *on);
        }
        return ok();
    }
    if (op == "set_size") {
        auto size = dimension(a.get("value"), "width", "height", s);
        // The limits apply after the conversion to logical pixels: at scale 2 a physical width of
        // 1 becomes 0.5 and is refused.
        if (!size || size->first < 1 || size->second < 1 || !fits_int(size->first) || !fits_int(size->second))
            return a.bad("value");
        // Rounded to the nearest pixel: a physical width of 1601 at scale 2 is 800.5 and becomes
        // 801.
        gtk_window_resize(w, static_cast<int>(std::lround(size->first)), static_cast<int>(std::lround(size->second)));
        return ok();
    }
    if (op == "set_position") {
        auto pos = dimension(a.get("value"), "x", "y", s);
        // Negative values pass, since a monitor may lie to the left of the origin or above it.
        if (!pos || !fits_int(pos->first) || !fits_int(pos->second)) return a.bad("value");
        gtk_window_move(w, static_cast<int>(std::lround(pos->first)), static_cast<int>(std::lround(pos->second)));
        return ok();
    }
    if (op == "set_min_size") {
        const json::value* v = a.get("value");
        if (v == nullptr) {
            // An empty mask drops the geometry hints set before, the minimum size among them.
            gtk_window_set_geometry_hints(w, nullptr, nullptr, GdkWindowHints(0));
            return ok();
        }
        auto size = dimension(v, "width", "height", s);
        // Zero is accepted here, unlike in `set_size`.
        if (!size || size->first < 0 || size->second < 0 || !fits_int(size->first) || !fits_int(size->second))
            return a.bad("value");
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(std::lround(size->first));
        hints.min_height = static_cast<int>(std::lround(size->second));
        // The mask names the minimum size alone, so the zeroed fields for the other hints are
        // ignored.
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
        return ok();
    }
    if (op == "set_title") {
        std::optional<std::string> title = a.text("value");
        if (!title) return a.bad("value");
        gtk_window_set_title(w, title->c_str());
        return ok();
    }
    // Each branch above returns, so only an unmatched name arrives here: `foo` is answered with
    // "plugin:window|foo not allowed".
    return fail("plugin:window|" + std::string(op) + " not allowed");
}

}  // namespace tavrelo::platform::shell::plugins
