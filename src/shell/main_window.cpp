// The main window (main_window.hpp): its web context, its web view with the
// bridge script, the navigation it allows, the page process it restarts,
// and the web view WebDriver drives when automation is on.

#include <cstdio>

#include "helper/files/app_dirs.hpp"
#include "helper/glib/handles.hpp"
#include "helper/log/log.hpp"
#include "shell/file_drops.hpp"
#include "shell/main_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_channel.hpp"
#include "shell/shell_app.hpp"
#include "shell/start_screen.hpp"
#include "shell/window_edges.hpp"
#include "shell/window_events.hpp"
#include "version.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

using ApplicationInfo = helper::glib::Owned<WebKitApplicationInfo, &webkit_application_info_unref>;

// The web context of the page: its local storage and caches in the
// application's own folder (they survive restarts), its two schemes.
helper::glib::Object<WebKitWebContext> new_web_context() {
    const std::filesystem::path web_data = helper::files::app_data_dir() / "webview";
    const std::filesystem::path web_cache = helper::files::app_data_dir() / "webview-cache";
    const helper::glib::Object<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
    return helper::glib::Object<WebKitWebContext>(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
}

}  // namespace

std::string page_origin() { return std::string(kAppScheme) + "://" + std::string(kAppHost); }

bool allowed_navigation(std::string_view uri) {
    const std::string origin = page_origin();
    if (uri == origin || uri == "about:blank") return true;
    return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

std::array<std::uint8_t, 4> first_frame_colour(std::string_view theme, bool system_dark) {
    constexpr std::array<std::uint8_t, 4> kLight{0xF6, 0xF4, 0xEF, 255};  // #f6f4ef
    constexpr std::array<std::uint8_t, 4> kDark{0x0B, 0x0D, 0x0C, 255};   // #0b0d0c
    if (theme == "dark") return kDark;
    if (theme == "light") return kLight;
    return system_dark ? kDark : kLight;
}

MainWindow::MainWindow(MainWindowHost window_host) : host_(std::move(window_host)) {
    WindowConfig config = host_.context.window;
    bool dark = false;
    {
        GtkSettings* gtk_settings = gtk_settings_get_default();
        gboolean system_dark = FALSE;
        if (gtk_settings) g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &system_dark, nullptr);
        config.background = first_frame_colour(host_.options.theme, system_dark != FALSE);
        dark = config.background == first_frame_colour("dark", false);
    }

    GtkWidget* window = gtk_application_window_new(host_.application);
    window_ = GTK_WINDOW(window);
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_resizable(window_, config.resizable);
    char css[128];
    std::snprintf(css, sizeof css, "#%s { background-color: rgba(%u,%u,%u,%.3f); }", config.label.c_str(),
                  config.background[0], config.background[1], config.background[2], config.background[3] / 255.0);
    const helper::glib::Object<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (const helper::glib::Object<GdkPixbuf> icon = icon_pixbuf(host_.context))
        gtk_window_set_icon(window_, icon.get());
    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay_));

    // The host page's start-up screen is drawn by the window from its first
    // frame, while the web engine loads and starts its processes (about half
    // a second), unless the page will draw it in another accent.
    if (config.visible && start_screen_accent_is_default(host_.options.accent)) {
        const std::optional<std::vector<unsigned char>> host = lookup_asset(*host_.context.assets, "/index.html");
        const auto* text = host ? reinterpret_cast<const char*>(host->data()) : nullptr;
        if (host && host_page_has_start_screen(std::string_view(text, host->size())))
            start_screen_ = std::make_unique<StartScreen>(overlay_, start_screen_look(dark));
    }

    window_ops_ = std::make_unique<MainWindowOps>(window_, config.label);
    connect_window_events(host_.handle, window_);
    connect_window_page_events(host_.handle, window_);
    apply_window_state(window_, config.label);
    if (config.visible) gtk_widget_show_all(window);
    if (config.focus) gtk_window_present(window_);
    view_config_ = config;
}

void MainWindow::load_page(PageBridge& bridge) {
    bridge_ = &bridge;
    if (start_screen_)
        start_screen_->after_first_frame(+[](gpointer self) { static_cast<MainWindow*>(self)->create_web_view(); },
                                         this);
    else
        create_web_view();
}

void MainWindow::create_web_view() {
    if (view_ != nullptr) return;
    const WindowConfig& config = view_config_;
    const helper::glib::Object<WebKitWebContext> web_context = new_web_context();
    register_app_scheme(web_context.get(), host_.context);
    register_file_scheme(web_context.get());
    if (host_.options.automation) {
        webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
        g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(&MainWindow::on_automation_started),
                         this);
    }

    const helper::glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
    bridge_->install(content.get());
    // The host page's word that its own start-up screen is painted; it only
    // ends the window's copy, so it needs no key.
    g_signal_connect(content.get(), (std::string("script-message-received::") + kStartScreenMessage).c_str(),
                     G_CALLBACK(&MainWindow::on_start_screen_painted), this);
    webkit_user_content_manager_register_script_message_handler(content.get(), kStartScreenMessage);

    // The view is made with its settings, so the rendering mode is known
    // before its processes start.
    const helper::glib::Object<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    // Without a GPU, compositing through Mesa's software GL only adds its
    // shader compiling to the start (rendering_mode.hpp); the choice was made
    // before the process's threads started (choose_web_rendering).
    if (!host_.options.composite) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        LOG_INFO(kTarget, "aucun GPU : la page est peinte sans composition");
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                              "user-content-manager", content.get(), "settings", settings.get(),
                                              "is-controlled-by-automation", host_.options.automation ? TRUE : FALSE,
                                              nullptr));
    view_ = WEBKIT_WEB_VIEW(view);
    host_.channel.attach_view(view_);
    bridge_->attach_view(view_);
    GdkRGBA background{config.background[0] / 255.0, config.background[1] / 255.0, config.background[2] / 255.0,
                       config.background[3] / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&MainWindow::on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&MainWindow::on_load_failed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(&MainWindow::on_title_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(overlay_), view);
    if (start_screen_) start_screen_->watch(view);
    if (!config.decorations) connect_resize_edges(window_, view);
    connect_file_drops(host_.handle, view);

    // The host page is the root document: the router reads the path, so
    // "index.html" opens as "/", the home page.
    const std::string start = config.url == "index.html" ? std::string() : config.url;
    webkit_web_view_load_uri(view_, (page_origin() + "/" + start).c_str());
    gtk_widget_show(view);
    // A window shown before its view gave its focus to nothing: the keys go
    // to the page, as when the view was there at the window's first show.
    if (gtk_window_get_focus(window_) == nullptr) gtk_widget_grab_focus(view);
}

void MainWindow::on_start_screen_painted(WebKitUserContentManager*, JSCValue*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->start_screen_) window->start_screen_->hand_over();
}

// A page that fails to load never paints its start-up screen: the view's
// own error shows instead of the window's copy.
gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->start_screen_) window->start_screen_->remove();
    return FALSE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document starts with no listeners of its own.
    if (event != WEBKIT_LOAD_STARTED) return;
    static_cast<MainWindow*>(self)->host_.channel.new_document();
}

// The window shows the page's title, as a browser window does; the host
// page's title is the product name.
void MainWindow::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    const gchar* title = webkit_web_view_get_title(view);
    if (window->window_ != nullptr && title != nullptr && *title != '\0') gtk_window_set_title(window->window_, title);
}

// The page's process may end under the program (out of memory, a fault of
// the web engine): the window would stay blank, so the page starts again.
void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                           : "ended by the program";
    LOG_ERROR(kTarget, "le processus de la page s'est arrêté ({}) : rechargement", why);
    if (auto* window = static_cast<MainWindow*>(self); window->start_screen_) window->start_screen_->remove();
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && allowed_navigation(uri)) return FALSE;
    LOG_WARN(kTarget, "navigation refusée vers {}", uri ? uri : "(null)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    const ApplicationInfo info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "Tavrelo");
    webkit_application_info_set_version(info.get(), kAppVersionMajor, kAppVersionMinor, kAppVersionPatch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_automation_view), self);
}

WebKitWebView* MainWindow::on_automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<MainWindow*>(self)->view_;
}

}  // namespace tavrelo::shell
