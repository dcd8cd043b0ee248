#pragma once
// The plug-ins of the page that act on the desktop: the main window's
// operations, file dialogs, notifications and the opener. Main thread only;
// included only by the shell's own sources.

#include <gtk/gtk.h>

#include <boost/json/fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace tavrelo::shell::plugins {

// The main window as the page's window operations see it.
struct WindowTarget {
    GtkWindow* window = nullptr;
    std::string label;
    bool always_on_top = false;  // GTK keeps no readable flag of its own
};

// One of the window operations the page may call (getters, moving, sizing,
// states, dragging); `label` must name the main window. Another operation
// is refused.
commands::Answer window_plugin(WindowTarget& target, std::string_view op, const boost::json::value& args);

// open, save and message. The answer comes once the user has chosen, on the
// main thread, through `reply`.
void dialog_plugin(GtkWindow* parent, std::string_view op, const boost::json::value& args,
                   std::function<void(commands::Answer)> reply);

// notify (and show, batch), the permission questions (always granted), and
// the bookkeeping operations that have nothing to keep on this desktop.
commands::Answer notification_plugin(std::string_view op, const boost::json::value& args);

// open_url, open_path and reveal_item_in_dir, inside the opener's scopes.
commands::Answer opener_plugin(std::string_view op, const boost::json::value& args);

}  // namespace tavrelo::shell::plugins
