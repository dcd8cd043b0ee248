/*
 * Answers questions about the main window and acts on it for the page. The entry function checks
 * the window label, finds the operation in a table by name, and hands it a small record with the
 * scale and window state read just before. Operations read their arguments from that record and
 * answer at once. GTK reports logical pixels and the page expects physical ones, so results are
 * multiplied by the scale, while incoming sizes and positions are converted to logical pixels
 * first.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/plugins/plugin_args.hpp"
#include "shell/plugins/shell_plugins.hpp"
#include "shell/screen_area.hpp"

namespace tavrelo::shell::plugins {

namespace {

// Sizes and positions cross the bridge in physical pixels, as the page's
// window client expects; GTK works in logical pixels (scale 1 or 2).
int scale_of(GtkWindow* w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

// Whole pixels, as integers in the JSON.
json::object xy(std::int64_t x, std::int64_t y) { return {{"x", x}, {"y", y}}; }
json::object wh(std::int64_t w, std::int64_t h) { return {{"width", w}, {"height", h}}; }

// Before the window is realised it has no GdkWindow; the empty state then reads as neither
// minimised, maximised nor fullscreen.
GdkWindowState state_of(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

json::object monitor_json(GdkMonitor* m) {
    GdkRectangle geo{}, work{};
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    // The monitor's own scale is used, not the window's: a monitor of 1920 by 1080 logical pixels
    // at scale 2 is reported as 3840 by 2160.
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
    // Points at the object that holds the numbers: the inner one for the wrapped forms, the outer
    // one for the other two.
    const json::object* o = &v->as_object();
    bool physical = false;
    if (const json::value* inner = o->if_contains("Logical"); inner && inner->is_object()) {
        o = &inner->as_object();
    } else if (const json::value* inner = o->if_contains("Physical"); inner && inner->is_object()) {
        o = &inner->as_object();
        physical = true;
    } else if (const json::value* type = o->if_contains("type"); type && type->is_string()) {
        // A type that is neither of the two known words refuses the value instead of guessing the
        // unit.
        if (type->as_string() == "Physical")
            physical = true;
        else if (type->as_string() != "Logical")
            return std::nullopt;
    }
    // Reads from whichever object was chosen above. Infinite or NaN doubles count as missing, so
    // they do not reach the rounding in the callers.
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
    // At scale 2 a physical 801 by 600 becomes 400.5 by 300; rounding is left to the caller. The
    // scale is at least 1, so the division is defined.
    if (physical) return std::pair{*x / scale, *y / scale};
    return std::pair{*x, *y};
}

// Keeps the value well inside the range of int before callers round and cast it.
bool fits_int(double v) { return v >= -1e6 && v <= 1e6; }

void begin_drag(GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    // GTK wants the button and the pointer's root position for the drag; 1 is the primary button.
    // Without a pointer device the position stays at 0, 0.
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
}

// What one operation sees of the call: the target, its window and the
// state read once per call.
struct Call {
    // A reference, because set_flag writes the always-on-top flag back into the caller's target.
    WindowTarget& t;
    GtkWindow* w;
    GtkWidget* widget;
    int s;  // scale
    // A snapshot taken before the operation runs; it does not follow changes the operation makes.
    GdkWindowState st;
    GdkDisplay* display;
    PluginArgs& a;
    std::string_view op;
};

using Operation = commands::Answer (*)(Call&);

commands::Answer answer_size(Call& c) {
    int width = 0, height = 0;
    gtk_window_get_size(c.w, &width, &height);
    // The outer size includes the window manager's frame. Taking the larger value of each side
    // keeps it from falling below the inner size; before the window is realised the two sizes are
    // equal.
    if (c.op == "outer_size")
        if (GdkWindow* gdk = gtk_widget_get_window(c.widget)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            width = std::max(width, frame.width);
            height = std::max(height, frame.height);
        }
    return ok(wh(width * c.s, height * c.s));
}

commands::Answer answer_position(Call& c) {
    int x = 0, y = 0;
    GdkWindow* gdk = gtk_widget_get_window(c.widget);
    // With a GdkWindow, the outer position is the corner of the frame and the inner one the origin
    // of the content. Without one, both operations fall back to the position GTK reports.
    if (gdk && c.op == "outer_position") {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
    } else if (gdk) {
        gdk_window_get_origin(gdk, &x, &y);
    } else {
        gtk_window_get_position(c.w, &x, &y);
    }
    return ok(xy(x * c.s, y * c.s));
}

commands::Answer answer_monitor_from_point(Call& c) {
    std::optional<double> x = c.a.number("x"), y = c.a.number("y");
    if (!x) return c.a.bad("x");
    if (!y) return c.a.bad("y");
    for (int i = 0; c.display && i < gdk_display_get_n_monitors(c.display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(c.display, i);
        GdkRectangle geo{};
        gdk_monitor_get_geometry(m, &geo);
        // The point comes in physical pixels, so each monitor's bounds are scaled by its own
        // factor before the comparison.
        int ms = std::max(1, gdk_monitor_get_scale_factor(m));
        // The right and bottom edges are excluded: a monitor 1920 wide at 0 covers 0 to 1919, and
        // 1920 belongs to its neighbour. Should scaled bounds overlap, the first match wins.
        if (*x >= geo.x * ms && *x < (geo.x + geo.width) * ms && *y >= geo.y * ms && *y < (geo.y + geo.height) * ms)
            return ok(monitor_json(m));
    }
    // A point outside the monitors is answered with null, not with a failure.
    return ok(nullptr);
}

commands::Answer center(Call& c) {
    GdkWindow* gdk = gtk_widget_get_window(c.widget);
    GdkMonitor* m = c.display && gdk ? gdk_display_get_monitor_at_window(c.display, gdk) : nullptr;
    if (!m) return fail("no monitor");
    GdkRectangle work{};
    gdk_monitor_get_workarea(m, &work);
    int width = 0, height = 0;
    gtk_window_get_size(c.w, &width, &height);
    // Everything here is in logical pixels, so no scale is applied. With a work area at 0, 27 of
    // 1920 by 1053 and a window of 800 by 600, the corner goes to 560, 253.
    gtk_window_move(c.w, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
    return ok();
}

commands::Answer set_flag(Call& c) {
    std::optional<bool> on = c.a.boolean("value");
    if (!on) return c.a.bad("value");
    if (c.op == "set_always_on_top") {
        // Remembered here because is_always_on_top answers from this flag as well as from the
        // window state.
        c.t.always_on_top = *on;
        gtk_window_set_keep_above(c.w, *on);
    } else if (c.op == "set_fullscreen") {
        if (*on)
            gtk_window_fullscreen(c.w);
        else
            gtk_window_unfullscreen(c.w);
    } else {
        // Reached for set_resizable alone, as the table sends just three names here; another flag
        // operation needs a branch of its own above.
        gtk_window_set_resizable(c.w, *on);
    }
    return ok();
}

commands::Answer set_size(Call& c) {
    auto size = dimension(c.a.get("value"), "width", "height", c.s);
    // Checked after conversion to logical pixels: at scale 2, a physical width of 1 is 0.5 and is
    // refused.
    if (!size || size->first < 1 || size->second < 1 || !fits_int(size->first) || !fits_int(size->second))
        return c.a.bad("value");
    core::window_geometry::WindowSize wanted{static_cast<int>(std::lround(size->first)), static_cast<int>(std::lround(size->second))};
    // A size made for one scale must not leave the screen at another.
    if (const auto area = screen_workarea(c.w)) wanted = core::window_geometry::fit_within(wanted, *area);
    gtk_window_resize(c.w, wanted.width, wanted.height);
    return ok();
}

commands::Answer set_position(Call& c) {
    auto pos = dimension(c.a.get("value"), "x", "y", c.s);
    if (!pos || !fits_int(pos->first) || !fits_int(pos->second)) return c.a.bad("value");
    gtk_window_move(c.w, static_cast<int>(std::lround(pos->first)), static_cast<int>(std::lround(pos->second)));
    return ok();
}

commands::Answer set_min_size(Call& c) {
    const json::value* v = c.a.get("value");
    // An absent or null value removes the minimum: empty hints replace those set earlier.
    if (v == nullptr) {
        gtk_window_set_geometry_hints(c.w, nullptr, nullptr, GdkWindowHints(0));
        return ok();
    }
    auto size = dimension(v, "width", "height", c.s);
    // Zero is allowed here, unlike in set_size, where each side must be at least 1.
    if (!size || size->first < 0 || size->second < 0 || !fits_int(size->first) || !fits_int(size->second))
        return c.a.bad("value");
    GdkGeometry hints{};
    core::window_geometry::WindowSize minimum{static_cast<int>(std::lround(size->first)), static_cast<int>(std::lround(size->second))};
    // A minimum larger than the screen would push the window past its edge.
    if (const auto area = screen_workarea(c.w)) minimum = core::window_geometry::fit_within(minimum, *area);
    hints.min_width = minimum.width;
    hints.min_height = minimum.height;
    // The mask tells GTK to read only the two minimum members; the zeros in the rest of the
    // structure have no effect.
    gtk_window_set_geometry_hints(c.w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    return ok();
}

commands::Answer set_title(Call& c) {
    // An empty string is a valid title and clears it; only a missing value or one of another type
    // is refused.
    std::optional<std::string> title = c.a.text("value");
    if (!title) return c.a.bad("value");
    gtk_window_set_title(c.w, title->c_str());
    return ok();
}

commands::Answer toggle_maximize(Call& c) {
    // The internal variant leaves a window of fixed size alone and still answers success; plain
    // toggle_maximize has no such test.
    if (c.op == "internal_toggle_maximize" && !gtk_window_get_resizable(c.w)) return ok();
    if (c.st & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(c.w);
    else
        gtk_window_maximize(c.w);
    return ok();
}

// Every operation the page may call on its window, by name: first the
// questions, then the actions.
constexpr std::pair<std::string_view, Operation> kOperations[] = {
    {"activity_name", [](Call&) { return ok(nullptr); }},
    {"scene_identifier", [](Call&) { return ok(nullptr); }},
    {"title", [](Call& c) { return ok(json::string(gtk_window_get_title(c.w) ? gtk_window_get_title(c.w) : "")); }},
    {"scale_factor", [](Call& c) { return ok(static_cast<double>(c.s)); }},
    {"is_visible", [](Call& c) { return ok(gtk_widget_get_visible(c.widget) != 0); }},
    {"is_minimized", [](Call& c) { return ok((c.st & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
    {"is_maximized", [](Call& c) { return ok((c.st & GDK_WINDOW_STATE_MAXIMIZED) != 0); }},
    {"is_fullscreen", [](Call& c) { return ok((c.st & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
    {"is_focused", [](Call& c) { return ok(gtk_window_is_active(c.w) != 0); }},
    {"is_decorated", [](Call& c) { return ok(gtk_window_get_decorated(c.w) != 0); }},
    {"is_resizable", [](Call& c) { return ok(gtk_window_get_resizable(c.w) != 0); }},
    {"is_maximizable", [](Call& c) { return ok(gtk_window_get_resizable(c.w) != 0); }},
    {"is_minimizable", [](Call&) { return ok(true); }},
    {"is_closable", [](Call& c) { return ok(gtk_window_get_deletable(c.w) != 0); }},
    {"is_enabled", [](Call& c) { return ok(gtk_widget_get_sensitive(c.widget) != 0); }},
    {"is_always_on_top", [](Call& c) { return ok(c.t.always_on_top || (c.st & GDK_WINDOW_STATE_ABOVE) != 0); }},
    {"inner_size", answer_size},
    {"outer_size", answer_size},
    {"inner_position", answer_position},
    {"outer_position", answer_position},
    {"theme",
     [](Call&) {
         GtkSettings* settings = gtk_settings_get_default();
         // g_object_get writes a gboolean through this pointer, which is wider than a C++ bool, so
         // the type matters. Without settings the answer stays "light".
         gboolean dark = FALSE;
         if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
         return ok(json::string(dark ? "dark" : "light"));
     }},
    {"current_monitor",
     [](Call& c) {
         // A window that is not realised is on no monitor yet, and the answer is null.
         GdkWindow* gdk = gtk_widget_get_window(c.widget);
         return ok(monitor_or_null(c.display && gdk ? gdk_display_get_monitor_at_window(c.display, gdk) : nullptr));
     }},
    {"primary_monitor",
     [](Call& c) {
         GdkMonitor* m = c.display ? gdk_display_get_primary_monitor(c.display) : nullptr;
         // A display need not name a primary monitor; the first one then stands in, and null is
         // left for a display without monitors.
         if (!m && c.display && gdk_display_get_n_monitors(c.display) > 0) m = gdk_display_get_monitor(c.display, 0);
         return ok(monitor_or_null(m));
     }},
    {"available_monitors",
     [](Call& c) {
         json::array list;
         // Without a display the loop does not run and the page gets an empty list.
         for (int i = 0; c.display && i < gdk_display_get_n_monitors(c.display); ++i)
             list.push_back(monitor_json(gdk_display_get_monitor(c.display, i)));
         return ok(std::move(list));
     }},
    {"monitor_from_point", answer_monitor_from_point},
    {"cursor_position",
     [](Call& c) {
         GdkSeat* seat = c.display ? gdk_display_get_default_seat(c.display) : nullptr;
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         if (!pointer) return fail("no pointer");
         int x = 0, y = 0;
         gdk_device_get_position(pointer, nullptr, &x, &y);
         // Scaled by the factor of the page's window, whichever monitor the pointer is on.
         return ok(xy(x * c.s, y * c.s));
     }},
    {"show", [](Call& c) { gtk_widget_show(c.widget); return ok(); }},
    {"hide", [](Call& c) { gtk_widget_hide(c.widget); return ok(); }},
    {"minimize", [](Call& c) { gtk_window_iconify(c.w); return ok(); }},
    {"maximize", [](Call& c) { gtk_window_maximize(c.w); return ok(); }},
    {"unmaximize", [](Call& c) { gtk_window_unmaximize(c.w); return ok(); }},
    {"toggle_maximize", toggle_maximize},
    {"internal_toggle_maximize", toggle_maximize},
    // Through the close request, like the system's close button.
    {"close", [](Call& c) { gtk_window_close(c.w); return ok(); }},
    {"center", center},
    {"start_dragging", [](Call& c) { begin_drag(c.w); return ok(); }},
    {"set_always_on_top", set_flag},
    {"set_fullscreen", set_flag},
    {"set_resizable", set_flag},
    {"set_size", set_size},
    {"set_position", set_position},
    {"set_min_size", set_min_size},
    {"set_title", set_title},
};

}  // namespace

commands::Answer window_plugin(WindowTarget& t, std::string_view op, const json::value& args) {
    PluginArgs a(op, args);
    GtkWindow* w = t.window;
    // Served before the label is read, since this question is how the page learns the label in the
    // first place.
    if (op == "get_all_windows") return ok(json::array{json::string(t.label)});
    std::optional<std::string> label = a.text("label");
    if (!label) return a.bad("label");
    // The null test must come before the lookup, because the scale and state are read from the
    // window for every operation.
    if (*label != t.label || w == nullptr) return fail("window not found");
    for (const auto& [name, operation] : kOperations) {
        if (name != op) continue;
        GtkWidget* widget = GTK_WIDGET(w);
        // Lives on the stack for this one call and refers to local objects, so an operation must
        // not keep it for later.
        Call call{t, w, widget, scale_of(w), state_of(w), gtk_widget_get_display(widget), a, op};
        return operation(call);
    }
    // Reached only with a valid label; an unknown operation sent with a wrong one is answered
    // "window not found" instead.
    return fail("plugin:window|" + std::string(op) + " not allowed");
}

}  // namespace tavrelo::shell::plugins
