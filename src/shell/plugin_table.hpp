#pragma once
// The plug-in operations the page calls ("plugin:<plugin>|<op>"), a part of
// the window shell of its own: it checks each call against the main
// window's permission table and dispatches it from one table of rows. It
// owns what the operations keep between calls (the window's target, the
// updater and its resources) and reaches the rest of the shell only
// through its host. Main thread. Included only by the shell's own sources.

#include <gtk/gtk.h>

#include <boost/json/fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "shell/plugins/shell_plugins.hpp"
#include "shell/plugins/updater_plugin.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::helper::task {
class Runtime;
}

namespace tavrelo::shell {

struct AppContext;
class PageChannel;

using PluginReply = std::function<void(commands::Answer)>;

// One plug-in call that passed the permission check.
struct PluginRequest {
    std::string_view name;  // "plugin:<plugin>|<op>"
    std::string_view op;
    const boost::json::value& args;
    const plugins::PluginArgs& a;
    PluginReply reply;
};

// What the operations need of the rest of the shell; every reference lives
// as long as the process.
struct PluginHost {
    const AppContext& context;
    AppHandle& handle;
    PageChannel& channel;  // the event plug-in's listeners
    helper::task::Runtime& runtime;  // the updater's blocking work
    GtkWindow* window;  // the main window: the window operations, the dialogs' parent
    // The program file as it was started, which an update replaces.
    std::filesystem::path program;
    // The process plug-in: ends the event loop with `code`, to start the
    // program again when `restart`.
    std::function<void(int code, bool restart)> quit;
};

class PluginTable {
public:
    explicit PluginTable(PluginHost host);

    // A call from our own page: answered through `reply`, at once or
    // (dialogs, the updater) later.
    void handle(std::string_view name, const boost::json::value& args, PluginReply reply);

    // What the rows' handlers reach.
    const PluginHost& host() const { return host_; }
    plugins::WindowTarget& window_target() { return window_target_; }
    // Made on the first call that needs it.
    plugins::UpdaterPlugin& updater();

private:
    PluginHost host_;
    plugins::WindowTarget window_target_;
    std::unique_ptr<plugins::UpdaterPlugin> updater_;
};

}  // namespace tavrelo::shell
