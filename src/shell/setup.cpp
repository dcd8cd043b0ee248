#include "shell/shell_parts.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "app/app_handle.hpp"
#include "helper/log/log.hpp"
#include "shell/app_context.hpp"
#include "core/power/sleep_inhibitor.hpp"
#include "startup_tasks.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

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
    begin_quit();
    g_application_quit(G_APPLICATION(static_cast<TrayTarget*>(data)->application));
}

// The indicator takes its icon from a theme folder: the default icon is
// written to the user's runtime folder as "<identifier>.png".
std::string tray_icon_folder(const AppContext& context, std::string& icon_name) {
    icon_name = context.identifier;
    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / context.identifier / "icons";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const helper::glib::Object<GdkPixbuf> icon = icon_pixbuf(context);
    if (!icon) return {};
    helper::glib::Error error;
    std::string file = (folder / (icon_name + ".png")).string();
    if (!gdk_pixbuf_save(icon.get(), file.c_str(), "png", error.out(), nullptr)) {
        LOG_WARN(kTarget, "icône de la zone de notification non écrite : {}", helper::glib::message_or(error));
        return {};
    }
    return folder.string();
}

// Debian's tray library (0.5.92) opens its session-bus connection and
// watches the tray host's name at the same time. When it sees the name
// first (a busy machine now and then), it asks for the host over the
// connection it does not have yet and never offers the item, although it
// exports the item as soon as its connection is there. So while the item is
// not connected, for its first ten seconds, the shell offers the exported
// item to the host itself, over the same connection.
struct TrayOffer {
    AppIndicator* indicator;
    GDBusConnection* bus;
    std::string path;
    int ticks_left = 10;
    bool asking = false;
    bool exported = false;
};

// Asks the host to show the item, once the item has answered on the bus
// for a tick (the library exports it as soon as its connection is there).
void offer_to_host(TrayOffer* offer) {
    offer->asking = true;
    g_dbus_connection_call(
        offer->bus, g_dbus_connection_get_unique_name(offer->bus), offer->path.c_str(), "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* offer = static_cast<TrayOffer*>(data);
            if (!helper::glib::Variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))) {
                offer->asking = false;  // not exported yet: the next tick looks again
                return;
            }
            // The library offers the item itself right after exporting it,
            // unless the race above took that from it: a tick later, an
            // item still not connected is the library's miss.
            if (!offer->exported) {
                offer->exported = true;
                offer->asking = false;
                return;
            }
            g_dbus_connection_call(
                offer->bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                "RegisterStatusNotifierItem", g_variant_new("(s)", offer->path.c_str()), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* offer = static_cast<TrayOffer*>(data);
                    offer->asking = false;
                    const helper::glib::Variant reply(
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
                    if (!reply) return;  // no host yet: the next tick asks again
                    LOG_INFO(kTarget, "zone de notification : élément proposé à l'hôte par le shell");
                    offer->ticks_left = 0;
                },
                offer);
        },
        offer);
}

void watch_tray_offer(AppIndicator* indicator, GtkApplication* application, const std::string& id) {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application));
    if (bus == nullptr) return;
    std::string clean = id;
    for (char& c : clean)  // as the library names the item's path
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    auto* offer = new TrayOffer{indicator, bus, "/org/ayatana/NotificationItem/" + clean};  // lives as long as its timer
    g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
            auto* offer = static_cast<TrayOffer*>(data);
            gboolean connected = FALSE;
            g_object_get(offer->indicator, "connected", &connected, nullptr);
            if (connected || offer->ticks_left-- <= 0) {
                if (offer->asking) return G_SOURCE_CONTINUE;  // the answer still refers to it
                delete offer;
                return G_SOURCE_REMOVE;
            }
            if (!offer->asking) offer_to_host(offer);
            return G_SOURCE_CONTINUE;
        },
        offer);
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
    watch_tray_offer(indicator, application, context.identifier);
    // The indicator stays for the life of the process: its reference is
    // never dropped.
    return {};
}

}  // namespace

std::string setup_app(AppHandle& app, const AppContext& context, GtkApplication* application, GtkWindow* window) {
    core::power::start_sleep_inhibitor();
    if (std::string error = build_tray(context, application, window); !error.empty()) return error;
    start_startup_tasks(app);
    return {};
}

}  // namespace tavrelo::shell
