#include "platform/shell/shell_parts.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "app_handle.hpp"
#include "helper/log/log.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/sleep_inhibitor.hpp"
#include "startup_tasks.hpp"

namespace tavrelo::platform::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::platform::shell";

struct TrayTarget {
    GtkApplication* application;
    GtkWindow* window;
};

// "show": shown, then focused; no un-minimising step.
void on_show(GtkMenuItem*, gpointer data) {
    auto* target = static_cast<TrayTarget*>(data);
    if (target->window == nullptr) return;
    gtk_widget_show(GTK_WIDGET(target->window));
    gtk_window_present(target->window);
}

// "quit": the shell's normal exit path, exit code 0.
void on_quit(GtkMenuItem*, gpointer data) {
    g_application_quit(G_APPLICATION(static_cast<TrayTarget*>(data)->application));
}

// The indicator takes its icon from a theme folder: the default icon is
// written to the user's runtime folder as "<identifier>.png".
std::string tray_icon_folder(const AppContext& context, std::string& icon_name) {
    icon_name = context.identifier;
    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / context.identifier / "icons";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    GdkPixbuf* icon = icon_pixbuf(context);
    if (icon == nullptr) return {};
    GError* error = nullptr;
    std::string file = (folder / (icon_name + ".png")).string();
    if (!gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr)) {
        LOG_WARN(kTarget, "icône de la zone de notification non écrite : {}", error ? error->message : "?");
        if (error) g_error_free(error);
        g_object_unref(icon);
        return {};
    }
    g_object_unref(icon);
    return folder.string();
}

std::string build_tray(const AppContext& context, GtkApplication* application, GtkWindow* window) {
    auto* target = new TrayTarget{application, window};  // lives as long as the tray: the process
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show = gtk_menu_item_new_with_label("Afficher Tavrelo");
    GtkWidget* quit = gtk_menu_item_new_with_label("Quitter");
    if (menu == nullptr || show == nullptr || quit == nullptr) return "the tray menu could not be built";
    g_object_set_data_full(G_OBJECT(show), "tavrelo-id", g_strdup("show"), g_free);
    g_object_set_data_full(G_OBJECT(quit), "tavrelo-id", g_strdup("quit"), g_free);
    g_signal_connect(show, "activate", G_CALLBACK(on_show), target);
    g_signal_connect(quit, "activate", G_CALLBACK(on_quit), target);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);

    std::string icon_name;
    std::string folder = tray_icon_folder(context, icon_name);
    AppIndicator* indicator =
        folder.empty() ? app_indicator_new(context.identifier.c_str(), "audio-x-generic",
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                       : app_indicator_new_with_path(context.identifier.c_str(), icon_name.c_str(),
                                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (indicator == nullptr) return "the tray icon could not be built";
    app_indicator_set_title(indicator, "Tavrelo");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The indicator stays for the life of the process: its reference is
    // never dropped.
    return {};
}

}  // namespace

std::string setup_app(AppHandle& app, const AppContext& context, GtkApplication* application, GtkWindow* window) {
    start_sleep_inhibitor();
    if (std::string error = build_tray(context, application, window); !error.empty()) return error;
    start_startup_tasks(app);
    return {};
}

}  // namespace tavrelo::platform::shell
