/*
 * Turns pointer events on the view into resize drags of the window. Both handlers go through
 * edge_at, which refuses windows that cannot be resized now and converts the point to window
 * coordinates, then through resize_edge, which is pure arithmetic. A press on an edge starts the
 * drag, while motion only changes the cursor. The cursor last set is remembered on the view
 * itself, so the handlers need no state of their own.
 */
#include "shell/window_edges.hpp"

#include "helper/glib/handles.hpp"

namespace tavrelo::shell {

namespace {

bool resizable_now(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // Without a GdkWindow, before the widget is realized, there is no state to read and no edge is
    // offered.
    if (gdk == nullptr || !gtk_window_get_resizable(window)) return false;
    GdkWindowState state = gdk_window_get_state(gdk);
    return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) == 0;
}

// The press or motion in the window's own coordinates.
std::optional<GdkWindowEdge> edge_at(GtkWindow* window, GtkWidget* view, double x, double y) {
    if (!resizable_now(window)) return std::nullopt;
    int wx = 0, wy = 0;
    // The translation fails when the two widgets share no realized ancestor; the event then goes
    // on to the page.
    if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(window), static_cast<int>(x), static_cast<int>(y), &wx,
                                          &wy))
        return std::nullopt;
    return resize_edge(wx, wy, gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                       gtk_widget_get_allocated_height(GTK_WIDGET(window)));
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
    auto* window = GTK_WINDOW(data);
    // A double click also arrives as GDK_2BUTTON_PRESS, which must not start a second drag.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    std::optional<GdkWindowEdge> edge = edge_at(window, view, event->x, event->y);
    if (!edge) return FALSE;
    // The drag wants root coordinates, unlike the hit test above, which uses the view's own.
    gtk_window_begin_resize_drag(window, *edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time);
    return TRUE;  // the page never sees a press that resizes
}

// The page sets its own cursors everywhere else; on the border ours wins
// and is given back once the pointer leaves it.
gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
    auto* window = GTK_WINDOW(data);
    GdkWindow* target = gtk_widget_get_window(view);
    if (target == nullptr) return FALSE;
    std::optional<GdkWindowEdge> edge = edge_at(window, view, event->x, event->y);
    auto* shown = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tavrelo-edge-cursor"));
    const char* wanted = edge ? cursor_name(*edge) : nullptr;
    // Comparing addresses is enough: the stored pointer is one cursor_name returned earlier, or
    // null when no edge cursor is set. Motion along the same edge therefore creates no new cursor.
    if (wanted != shown) {
        const helper::glib::Object<GdkCursor> cursor(
            wanted ? gdk_cursor_new_from_name(gdk_window_get_display(target), wanted) : nullptr);
        // A null cursor makes the window use its parent's again.
        gdk_window_set_cursor(target, cursor.get());
        g_object_set_data(G_OBJECT(view), "tavrelo-edge-cursor", const_cast<char*>(wanted));
    }
    return edge ? TRUE : FALSE;
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height, int border) {
    // The far sides are exclusive: at width 800 the last column is 799.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    // Corners reach a little further along each edge, so that they are easy to hit.
    const int corner = border * 3;
    const bool left = x < border, right = x >= width - border, top = y < border, bottom = y >= height - border;
    const bool near_left = x < corner, near_right = x >= width - corner;
    const bool near_top = y < corner, near_bottom = y >= height - corner;
    // Corners are tested before plain edges, which would otherwise claim their points. With a
    // border of 6 the corner reach is 18: (10, 3) is north-west, (30, 3) is north, and (10, 10) is
    // none, being outside both border strips.
    if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

void connect_resize_edges(GtkWindow* window, GtkWidget* view) {
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    // The window travels as a bare pointer, so it must outlive the view's signals.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), window);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), window);
}

}  // namespace tavrelo::shell
