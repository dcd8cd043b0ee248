#pragma once
// The pieces of the window shell beside the main loop: the window
// operations, the set-up hook, the tray, the window geometry and the
// page's and local files' schemes. Included only by the shell's own sources.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "helper/glib/handles.hpp"
#include "shell/second_instance.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::shell {

struct AppContext;

// The main window as the hand-over sees it.
class MainWindowOps final : public HandoverWindow {
public:
    MainWindowOps(GtkWindow* window, std::string label) : window_(window), label_(std::move(label)) {}
    std::string label() const override { return label_; }
    std::optional<bool> is_minimized() const override;
    std::optional<bool> is_visible() const override;
    std::string unminimize() override;
    std::string show() override;
    std::string set_always_on_top(bool on) override;
    std::string set_focus() override;
    std::string request_attention() override;

private:
    GtkWindow* window_;
    std::string label_;
};

// The default icon as a new pixbuf, or null when the context has none.
helper::glib::Object<GdkPixbuf> icon_pixbuf(const AppContext& context);

// The set-up hook: runs once on the main thread once the main window
// exists. Answers an error text, empty on success.
std::string setup_app(AppHandle& app, const AppContext& context, GtkApplication* application, GtkWindow* window);

// Geometry: applies the saved state to the window before it is shown, and
// handles its moves, resizes and close request.
void apply_window_state(GtkWindow* window, const std::string& label);
void connect_window_events(AppHandle& app, GtkWindow* window);
// The quit has begun (the window's close, the tray, a signal, an exit
// asked for): what takes time at the end and needs nothing of the window
// starts now, beside the window's and the web view's end. Only the AirPlay
// session's TEARDOWN so far, whose wait for a silent receiver is the
// longest step of the quit.
void begin_quit();
// After the event loop: the state file is saved, then the compact-mode
// snapshot is put back.
void after_event_loop(AppHandle& app);

// The page's own scheme, served from the context's asset table with its
// security policy; the context outlives the web context.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context);
// The scheme of local files the page may show (covers, thumbnails).
void register_file_scheme(WebKitWebContext* context);

}  // namespace tavrelo::shell
