/*
 * Carries out window requests directly on the GTK window and builds a pixbuf from the default
 * icon. The operations that return a string give an empty one once the request is made, which does
 * not prove that the window manager honoured it.
 */
#include "shell/shell_parts.hpp"

#include "shell/app_context.hpp"

namespace tavrelo::shell {

std::optional<bool> MainWindowOps::is_minimized() const {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    // No value means unknown: the state can only be read once the window is realized.
    if (w == nullptr) return std::nullopt;
    return (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<bool> MainWindowOps::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0; }

std::string MainWindowOps::unminimize() {
    gtk_window_deiconify(window_);
    return {};
}

std::string MainWindowOps::show() {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

std::string MainWindowOps::set_always_on_top(bool on) {
    gtk_window_set_keep_above(window_, on ? TRUE : FALSE);
    return {};
}

std::string MainWindowOps::set_focus() {
    if (gtk_widget_get_window(GTK_WIDGET(window_)) == nullptr) return "window not realized";
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return {};
}

std::string MainWindowOps::request_attention() {
    gtk_window_set_urgency_hint(window_, TRUE);
    return {};
}

helper::glib::Object<GdkPixbuf> icon_pixbuf(const AppContext& context) {
    if (!context.default_icon) return {};
    const DefaultIcon& icon = *context.default_icon;
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference to them, so the result
    // does not depend on the context's lifetime.
    const helper::glib::Bytes bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    // Rows are tightly packed RGBA, four bytes a pixel: a 32-pixel width gives a 128-byte stride.
    return helper::glib::Object<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                     icon.width, icon.height, icon.width * 4));
}

}  // namespace tavrelo::shell
