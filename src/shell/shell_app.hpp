#pragma once
// The window shell's application object (Shell), which makes and owns the
// parts, and what they share. Each part lives in a file of its own, all on
// the main thread unless said otherwise:
//   application.cpp  Shell: the GTK application, the single-instance guard and the
//                    hand-over of a later start, the event loop, the restart
//   main_window.cpp  the window, its web view and web context, navigation,
//                    the page process, WebDriver automation (MainWindow,
//                    its own part, main_window.hpp)
//   app_scheme.cpp   the page's own URL scheme, served from the context's
//                    asset table alone (register_app_scheme)
//   page_bridge.cpp  the command bridge (PageBridge, its own part,
//                    page_bridge.hpp): a call from the page, checked,
//                    dispatched, answered
//   page_events.cpp  the event channel to the page (PageChannel, its own
//                    part, page_channel.hpp)
//   plugin_table.cpp the plug-in operations (PluginTable, its own part,
//                    plugin_table.hpp), dispatched from a table
// Included only by those files.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "shell/app_context.hpp"
#include "shell/main_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_channel.hpp"
#include "shell/plugin_table.hpp"
#include "shell/second_instance.hpp"
#include "shell/shell.hpp"
#include "shell/shell_parts.hpp"
#include "app/app_state.hpp"

namespace tavrelo::helper::task {
class Runtime;
}

namespace tavrelo::shell {

class Shell;


// "tavrelo://localhost", the page's origin.
std::string page_origin();
// Only our own page may be shown: every other navigation is refused.
bool allowed_navigation(std::string_view uri);

class Shell final : public HandoverShell {
public:
    Shell(state::AppState state, ShellOptions options);

    int run();

    // HandoverShell
    std::vector<HandoverWindow*> windows() override;
    void exit(int code) override;
    void emit_cli_command(std::string_view command) override;
    void sleep_ms(int ms) override { g_usleep(static_cast<gulong>(ms) * 1000); }

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    GtkWindow* main_window() const { return main_window_ ? main_window_->window() : nullptr; }

private:
    // application.cpp
    static void on_activate(GtkApplication* app, gpointer self);
    static void on_handover(GSimpleAction* action, GVariant* parameter, gpointer self);
    void create_application();
    // Hands this start's arguments to the running instance; the reason when it did not take them.
    enum class HandOver { Taken, Gone, NoAnswer };
    HandOver hand_over(std::string& why);
    void restart_program();
    // The main window, then the parts made with it: the plug-in table and
    // the bridge the window's page calls through.
    void create_main_window();

    state::AppState state_;
    ShellOptions options_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::string app_id_;
    // The program file as it was started: a restart runs what is there now
    // (an installed update), where /proc/self/exe would still name the
    // replaced file.
    std::filesystem::path program_path_;

    // Kept for the life of the process: tasks may still run when the loop
    // ends, and the process ends without tearing them down.
    helper::task::Runtime* runtime_ = nullptr;
    PageChannel channel_;
    std::shared_ptr<PageEventSink> sink_ = std::make_shared<PageEventSink>();
    AppHandle* handle_ = nullptr;

    std::optional<AppContext> context_;
    GtkApplication* app_ = nullptr;
    // The parts made on the first activation. The shell lives as long as
    // the process, and so do they: GTK's and WebKit's callbacks hold them.
    std::unique_ptr<MainWindow> main_window_;
    std::optional<PluginTable> plugins_;
    std::optional<PageBridge> bridge_;
    int exit_code_ = 0;
    bool restart_ = false;  // the loop ends to start the program again
};

}  // namespace tavrelo::shell
