#pragma once
// The main window, a part of the window shell of its own: the window with
// its first frame's colour and start-up screen, then its web view (web
// context, schemes, settings, navigation, the page process it restarts, the
// view WebDriver drives). It owns the window's and the view's handles, the
// start-up screen and the hand-over's view of the window; it reaches the
// rest of the shell only through its host and the bridge it is given. Main
// thread; lives as long as the process (GTK's callbacks hold it). Included
// only by the shell's own sources.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/app_context.hpp"
#include "shell/shell.hpp"
#include "shell/shell_parts.hpp"
#include "shell/start_screen.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::shell {

class PageBridge;
class PageChannel;

// The host page posts this message once its start-up screen is painted.
inline constexpr const char* kStartScreenMessage = "demarrage";

// What the main window needs of the rest of the shell; every reference
// lives as long as the process.
struct MainWindowHost {
    const AppContext& context;
    const ShellOptions& options;
    GtkApplication* application;
    AppHandle& handle;
    PageChannel& channel;  // told of the view and of each new document
};

class MainWindow {
public:
    // Makes the window and shows it (when the context says so); the page
    // comes with load_page.
    explicit MainWindow(MainWindowHost host);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the view with `bridge` in it and loads the page, once the
    // start-up screen is on the display (making the web context holds the
    // main thread for a while), else at once.
    void load_page(PageBridge& bridge);

    GtkWindow* window() const { return window_; }
    HandoverWindow& handover() { return *window_ops_; }

private:
    void create_web_view();
    static void on_start_screen_painted(WebKitUserContentManager*, JSCValue*, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

    MainWindowHost host_;
    PageBridge* bridge_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkOverlay* overlay_ = nullptr;  // the view, under the start-up screen while it shows
    WindowConfig view_config_;
    // Lives as long as the process: its callbacks may still be queued when it goes.
    std::unique_ptr<StartScreen> start_screen_;
    std::unique_ptr<MainWindowOps> window_ops_;
};

}  // namespace tavrelo::shell
