#include "shell/file_drops.hpp"

#include <boost/json.hpp>

#include <cstring>

#include "app/app_handle.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/glib/handles.hpp"

namespace tavrelo::shell {

namespace {

struct DropState {
    AppHandle* app;
    bool inside = false;
    bool dropping = false;
    int x = -1, y = -1;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// Drags that start inside the window (a link of the page) stay the web view's own.
bool offers_uris(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == uri_list()) return true;
    return false;
}

boost::json::object position(int x, int y) { return {{"position", boost::json::object{{"x", x}, {"y", y}}}}; }

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!offers_uris(context)) return FALSE;
    if (!state->inside) {
        state->inside = true;
        (void)state->app->emit(kDragEnterEvent, position(x, y));
    }
    if (x != state->x || y != state->y) {
        state->x = x;
        state->y = y;
        (void)state->app->emit(kDragOverEvent, position(x, y));
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// GTK sends "drag-leave" just before "drag-drop": the leave is told to the
// page only when no drop followed it.
gboolean leave_later(gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (state->inside && !state->dropping) {
        state->inside = false;
        state->x = state->y = -1;
        (void)state->app->emit(kDragLeaveEvent, nullptr);
    }
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (state->inside) g_idle_add(leave_later, state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!offers_uris(context)) return FALSE;
    state->dropping = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!state->dropping) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    state->dropping = false;
    state->inside = false;
    state->x = state->y = -1;
    const helper::glib::StringVector uris(gtk_selection_data_get_uris(selection));
    boost::json::array paths;
    for (const std::string& path : take_dropped_paths(uris.get())) paths.emplace_back(path);
    boost::json::object payload = position(x, y);
    payload["paths"] = std::move(paths);
    (void)state->app->emit(kDragDropEvent, payload);
    gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

std::vector<std::string> local_paths_of_uris(const char* const* uris) {
    std::vector<std::string> out;
    for (const char* const* u = uris; u && *u; ++u) {
        helper::glib::String host;
        const helper::glib::String path(g_filename_from_uri(*u, host.out(), nullptr));
        // A file of another machine is not one this program can read.
        if (path && (!host || std::strcmp(host.get(), "localhost") == 0)) out.emplace_back(path.get());
    }
    return out;
}

std::vector<std::string> take_dropped_paths(const char* const* uris) {
    std::vector<std::string> paths = local_paths_of_uris(uris);
    // A dropped file or folder is the listener's choice, as a dialog's pick
    // is: the page may then add it to a library or read it.
    for (const std::string& path : paths) helper::files::grant_chosen_file(path);
    return paths;
}

void connect_file_drops(AppHandle& app, GtkWidget* view) {
    // Lives as long as the view, which lives as long as the process.
    auto* state = new DropState{&app};
    GtkTargetList* targets = gtk_drag_dest_get_target_list(view);
    if (targets)
        gtk_target_list_add(targets, uri_list(), 0, 0);
    else {
        GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), &entry, 1, GDK_ACTION_COPY);
    }
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace tavrelo::shell
