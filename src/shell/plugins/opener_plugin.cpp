#include <gio/gio.h>

#include "helper/glib/handles.hpp"
#include "helper/log/log.hpp"
#include "shell/plugins/opener_scope.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "shell/plugins/shell_plugins.hpp"

namespace tavrelo::shell::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

std::string launch(const std::string& uri) {
    helper::glib::Error error;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
    return error ? std::string(helper::glib::message_or(error)) : "aucun programme n'ouvre " + uri;
}

std::string file_uri(const fs::path& p) {
    return helper::glib::take_string(g_filename_to_uri(p.c_str(), nullptr, nullptr));
}

// The file manager shows the items selected; without one, their folder opens.
void reveal(std::vector<fs::path> items) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const fs::path& p : items) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
    const helper::glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    auto* folders = new std::vector<fs::path>(std::move(items));
    if (!bus) {
        g_variant_builder_clear(&uris);
        for (const fs::path& p : *folders) (void)launch(file_uri(p.parent_path()));
        delete folders;
        return;
    }
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::vector<fs::path>> paths(static_cast<std::vector<fs::path>*>(data));
            helper::glib::Error error;
            if (helper::glib::Variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out())))
                return;
            LOG_DEBUG(kTarget, "FileManager1 indisponible ({}), ouverture du dossier", helper::glib::message_or(error));
            for (const fs::path& p : *paths)
                if (std::string e = launch(file_uri(p.parent_path())); !e.empty())
                    LOG_WARN(kTarget, "dossier non ouvert : {}", e);
        },
        folders);
}

}  // namespace

commands::Answer opener_plugin(std::string_view op, const json::value& args) {
    PluginArgs a(op, args);
    if (a.get("with")) return fail("ouverture avec un programme choisi non prise en charge");
    if (op == "open_url") {
        std::optional<std::string> url = a.text("url");
        if (!url) return a.bad("url");
        if (!opener_url_allowed(*url)) return fail("ouverture de l'adresse refusée : " + *url);
        if (std::string e = launch(*url); !e.empty()) return fail(e);
        return ok();
    }
    if (op == "open_path") {
        std::optional<std::string> path = a.text("path");
        if (!path) return a.bad("path");
        std::optional<fs::path> real = opener_path_in_scope(*path, opener_path_roots());
        if (!real) return fail("ouverture du chemin refusée : " + *path);
        if (std::string e = launch(file_uri(*real)); !e.empty()) return fail(e);
        return ok();
    }
    if (op == "reveal_item_in_dir") {
        std::vector<std::string> given;
        if (const json::value* list = a.get("paths"); list && list->is_array()) {
            for (const json::value& p : list->as_array()) {
                if (!p.is_string()) return a.bad("paths");
                given.emplace_back(p.as_string());
            }
        } else if (std::optional<std::string> one = a.text("path")) {
            given.push_back(*one);
        } else {
            return a.bad("paths");
        }
        if (given.empty()) return a.bad("paths");
        // The same path scope as open_path: nothing outside it is shown,
        // not even its folder.
        std::vector<fs::path> items;
        const std::vector<fs::path> roots = opener_path_roots();
        for (const std::string& p : given) {
            std::error_code ec;
            if (p.empty() || p.front() != '/' || !fs::exists(p, ec)) return fail("chemin introuvable : " + p);
            std::optional<fs::path> real = opener_path_in_scope(p, roots);
            if (!real) return fail("affichage du chemin refusé : " + p);
            items.push_back(std::move(*real));
        }
        reveal(std::move(items));
        return ok();
    }
    return fail("plugin:opener|" + std::string(op) + " not allowed");
}

}  // namespace tavrelo::shell::plugins
