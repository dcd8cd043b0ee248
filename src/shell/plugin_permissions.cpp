#include "shell/plugin_permissions.hpp"

#include <boost/url/parse.hpp>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "helper/files/app_dirs.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::shell {

namespace fs = std::filesystem;

namespace {

std::string dashed(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// A manifest following the naming rule: "allow-<command>" and
// "deny-<command>" for every command, "_" written as "-".
PermissionManifest manifest(std::initializer_list<std::string_view> commands,
                            std::initializer_list<std::string_view> default_set) {
    PermissionManifest m;
    for (std::string_view c : commands) {
        const std::string tail = dashed(c);
        Permission allow{"allow-" + tail, {std::string(c)}, {}, {}};
        Permission deny{"deny-" + tail, {}, {std::string(c)}, {}};
        m.permissions.emplace(allow.identifier, std::move(allow));
        m.permissions.emplace(deny.identifier, std::move(deny));
    }
    for (std::string_view p : default_set) m.default_set.emplace_back(p);
    return m;
}

ManifestMap build_manifests() {
    ManifestMap m;
    m["autostart"] = manifest({"disable", "enable", "is_enabled"}, {"allow-enable", "allow-disable", "allow-is-enabled"});

    PermissionManifest core;
    core.default_set = {"core:path:default",      "core:event:default", "core:window:default",
                        "core:webview:default",   "core:app:default",   "core:image:default",
                        "core:resources:default", "core:menu:default",  "core:tray:default"};
    m["core"] = std::move(core);

    m["core:app"] = manifest(
        {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
         "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
         "set_dock_visibility", "shell_version", "supports_multiple_windows", "version"},
        {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
         "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"});
    m["core:event"] = manifest({"emit", "emit_to", "listen", "unlisten"},
                               {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
    m["core:image"] = manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                               {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});
    m["core:menu"] = manifest(
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
         "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
         "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
         "text"},
        {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
         "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
         "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
         "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
         "allow-is-checked", "allow-set-checked", "allow-set-icon"});
    m["core:path"] = manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                               "resolve_directory"},
                              {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                               "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"});
    m["core:resources"] = manifest({"close"}, {"allow-close"});
    m["core:tray"] = manifest(
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
         "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
         "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"});
    m["core:webview"] = manifest(
        {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
         "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
         "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
         "webview_hide", "webview_position", "webview_show", "webview_size"},
        {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"});
    m["core:window"] = manifest(
        {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
         "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
         "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
         "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
         "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
         "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
         "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
         "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
         "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
         "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
         "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
         "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
         "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
         "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
        {"allow-get-all-windows",   "allow-scale-factor",       "allow-inner-position",
         "allow-outer-position",    "allow-inner-size",         "allow-outer-size",
         "allow-is-fullscreen",     "allow-is-minimized",       "allow-is-maximized",
         "allow-is-focused",        "allow-is-decorated",       "allow-is-resizable",
         "allow-is-maximizable",    "allow-is-minimizable",     "allow-is-closable",
         "allow-is-visible",        "allow-is-enabled",         "allow-title",
         "allow-current-monitor",   "allow-primary-monitor",    "allow-monitor-from-point",
         "allow-available-monitors", "allow-cursor-position",   "allow-theme",
         "allow-is-always-on-top",  "allow-activity-name",      "allow-scene-identifier",
         "allow-internal-toggle-maximize"});

    PermissionManifest dialog = manifest({"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"});
    // Questions and confirmations are shown by the message command.
    for (std::string_view kind : {"ask", "confirm"}) {
        Permission allow{"allow-" + std::string(kind), {"message"}, {}, {}};
        Permission deny{"deny-" + std::string(kind), {}, {"message"}, {}};
        dialog.permissions.emplace(allow.identifier, std::move(allow));
        dialog.permissions.emplace(deny.identifier, std::move(deny));
    }
    m["dialog"] = std::move(dialog);

    m["notification"] = manifest(
        {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
         "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
         "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
        {"allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
         "allow-register-listener", "allow-remove-listener", "allow-cancel", "allow-get-pending",
         "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
         "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"});

    PermissionManifest opener = manifest({"open_path", "open_url", "reveal_item_in_dir"},
                                         {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
    Permission default_urls{"allow-default-urls", {}, {}, {}};
    for (std::string_view url : {"mailto:*", "tel:*", "http://*", "https://*"})
        default_urls.scope.allow.push_back({ScopeValue::Kind::url, std::string(url)});
    opener.permissions.emplace(default_urls.identifier, std::move(default_urls));
    m["opener"] = std::move(opener);

    m["process"] = manifest({"exit", "restart"}, {"allow-exit", "allow-restart"});
    m["updater"] = manifest({"check", "download", "download_and_install", "install"},
                            {"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
    m["window-state"] = manifest({"filename", "restore_state", "save_window_state"},
                                 {"allow-filename", "allow-restore-state", "allow-save-window-state"});
    return m;
}

std::vector<Grant> build_grants() {
    std::vector<Grant> g;
    auto add = [&](std::string_view id) { g.push_back({std::string(id), std::nullopt}); };
    for (std::string_view id : {"core:default", "core:app:default", "core:event:default", "core:image:default",
                                "core:path:default", "core:resources:default"})
        add(id);
    // The window frame, the compact modes and the micro player move, size,
    // pin, hide and drag the frameless window.
    for (std::string_view op : {"inner-size", "is-fullscreen", "is-maximized", "center", "close", "hide", "maximize",
                                "minimize", "set-always-on-top", "set-fullscreen", "set-min-size", "set-position",
                                "set-resizable", "set-size", "show", "start-dragging", "toggle-maximize",
                                "unmaximize"})
        add("core:window:allow-" + std::string(op));
    add("autostart:default");
    for (std::string_view id : {"dialog:default", "dialog:allow-open", "dialog:allow-save", "dialog:allow-ask",
                                "dialog:allow-confirm", "dialog:allow-message"})
        add(id);
    for (std::string_view id : {"notification:default", "notification:allow-is-permission-granted",
                                "notification:allow-notify", "notification:allow-request-permission"})
        add(id);
    add("opener:default");
    Scope folders;
    for (std::string_view p : {"$APPDATA", "$APPDATA/**", "$HOME", "$HOME/**"})
        folders.allow.push_back({ScopeValue::Kind::path, std::string(p)});
    g.push_back({"opener:allow-open-path", folders});
    add("process:default");
    add("updater:default");
    return g;
}

// "core:window:allow-center" → ("core:window", "allow-center"); a plug-in
// name is the longest manifest name that prefixes the identifier.
std::pair<std::string, std::string> split_identifier(const ManifestMap& manifests, std::string_view id) {
    std::size_t best = std::string_view::npos;
    for (std::size_t pos = id.find(':'); pos != std::string_view::npos; pos = id.find(':', pos + 1))
        if (manifests.contains(std::string(id.substr(0, pos)))) best = pos;
    if (best == std::string_view::npos) throw std::invalid_argument("no plug-in for permission " + std::string(id));
    return {std::string(id.substr(0, best)), std::string(id.substr(best + 1))};
}

std::string command_key(std::string_view plugin, std::string_view command) {
    std::string_view short_name = plugin.starts_with("core:") ? plugin.substr(5) : plugin;
    return "plugin:" + std::string(short_name) + "|" + std::string(command);
}

struct Resolver {
    const ManifestMap& manifests;
    PermissionTable table;
    std::uint64_t next_scope = 1;

    void grant(std::string_view id, const std::optional<Scope>& own_scope, int depth = 0) {
        if (depth > 8) throw std::invalid_argument("permission sets nest too deep at " + std::string(id));
        auto [plugin, name] = split_identifier(manifests, id);
        const PermissionManifest& m = manifests.at(plugin);
        if (name == "default") {
            for (const std::string& member : m.default_set)
                grant(member.find(':') == std::string::npos ? plugin + ":" + member : member, own_scope, depth + 1);
            return;
        }
        auto it = m.permissions.find(name);
        if (it == m.permissions.end()) throw std::invalid_argument("unknown permission " + std::string(id));
        const Permission& p = it->second;
        ResolvedCommand record;
        const Scope* scope = own_scope ? &*own_scope : (p.scope.allow.empty() && p.scope.deny.empty() ? nullptr : &p.scope);
        if (scope && !p.commands_allowed.empty() && !p.commands_denied.empty()) {
            // not a form this program uses
            throw std::invalid_argument("scoped permission with allowed and denied commands: " + std::string(id));
        }
        if (scope && p.commands_allowed.empty() && p.commands_denied.empty()) {
            // A scope without commands applies to the whole plug-in.
            std::string short_name = plugin.starts_with("core:") ? plugin.substr(5) : plugin;
            Scope& global = table.global_scopes[short_name];
            global.allow.insert(global.allow.end(), scope->allow.begin(), scope->allow.end());
            global.deny.insert(global.deny.end(), scope->deny.begin(), scope->deny.end());
            return;
        }
        if (scope) {
            record.scope_id = next_scope++;
            table.command_scopes[*record.scope_id] = *scope;
        }
        for (const std::string& c : p.commands_allowed) table.allowed[command_key(plugin, c)].push_back(record);
        for (const std::string& c : p.commands_denied) table.denied[command_key(plugin, c)].push_back(record);
    }
};

bool record_holds(const ResolvedCommand& r, const PluginCall& call) {
    bool window = false;
    for (const std::string& w : r.windows) window = window || w == call.window;
    return window && r.local == call.local;
}

bool any_record_holds(const std::map<std::string, std::vector<ResolvedCommand>>& map, const PluginCall& call,
                      const ResolvedCommand** found = nullptr) {
    auto it = map.find(std::string(call.key));
    if (it == map.end()) return false;
    for (const ResolvedCommand& r : it->second)
        if (record_holds(r, call)) {
            if (found) *found = &r;
            return true;
        }
    return false;
}

// `path` lies at or below `root`, component by component.
bool inside(const fs::path& path, const fs::path& root, bool strictly) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    while (p != path.end() && p->empty()) ++p;
    return !strictly || p != path.end();
}

// The forms the table uses: a folder variable alone, or followed by "/**"
// for everything below it. Any other pattern matches nothing.
bool path_matches(const ScopeValue& v, const fs::path& real, const ScopeFolders& folders) {
    if (v.kind != ScopeValue::Kind::path) return false;
    std::string_view pattern = v.pattern;
    const fs::path* base = nullptr;
    if (pattern.starts_with("$APPDATA")) {
        base = &folders.app_data;
        pattern.remove_prefix(8);
    } else if (pattern.starts_with("$HOME")) {
        base = &folders.home;
        pattern.remove_prefix(5);
    } else {
        return false;
    }
    if (base->empty() || !base->is_absolute()) return false;
    std::error_code ec;
    fs::path root = fs::canonical(*base, ec);
    if (ec) return false;
    if (pattern.empty()) return real == root;
    if (pattern == "/**") return inside(real, root, true);
    return false;
}

// '*' matches any run of characters, everything else itself.
bool wildcard(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

const ManifestMap& plugin_manifests() {
    static const ManifestMap manifests = build_manifests();
    return manifests;
}

const std::vector<Grant>& main_window_grants() {
    static const std::vector<Grant> grants = build_grants();
    return grants;
}

PermissionTable resolve_permissions(const ManifestMap& manifests, const std::vector<Grant>& grants) {
    Resolver r{manifests, {}};
    for (const Grant& g : grants) r.grant(g.identifier, g.scope);
    return std::move(r.table);
}

const PermissionTable& main_window_permissions() {
    static const PermissionTable table = resolve_permissions(plugin_manifests(), main_window_grants());
    return table;
}

ScopeFolders default_scope_folders() {
    ScopeFolders f;
    f.app_data = helper::files::app_data_dir();
    const char* home = std::getenv("HOME");
    if (home && *home == '/') f.home = home;
    return f;
}

std::optional<fs::path> path_in_scope(const Scope& scope, std::string_view path, const ScopeFolders& folders) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    fs::path real = fs::canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    // Only what a user opens: a file or a folder, never a pipe or a device.
    fs::file_status status = fs::status(real, ec);
    if (ec || (!fs::is_regular_file(status) && !fs::is_directory(status))) return std::nullopt;
    for (const ScopeValue& v : scope.deny)
        if (path_matches(v, real, folders)) return std::nullopt;
    for (const ScopeValue& v : scope.allow)
        if (path_matches(v, real, folders)) return real;
    return std::nullopt;
}

bool url_in_scope(const Scope& scope, std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return false;
    const std::string scheme = helper::string::ascii_lower(parsed->scheme());
    if ((scheme == "http" || scheme == "https") && (!parsed->has_authority() || parsed->encoded_host().empty()))
        return false;
    const std::string text = scheme + std::string(url.substr(parsed->scheme().size()));
    auto matches = [&](const ScopeValue& v) { return v.kind == ScopeValue::Kind::url && wildcard(v.pattern, text); };
    for (const ScopeValue& v : scope.deny)
        if (matches(v)) return false;
    for (const ScopeValue& v : scope.allow)
        if (matches(v)) return true;
    return false;
}

std::optional<std::string> plugin_call_refusal(const PermissionTable& table, const PluginCall& call,
                                               const ScopeFolders& folders, fs::path* resolved) {
    const std::string key(call.key);
    const ResolvedCommand* record = nullptr;
    if (any_record_holds(table.denied, call) || !any_record_holds(table.allowed, call, &record))
        return key + " not allowed";

    if (key == "plugin:opener|open_path") {
        if (!call.path) return std::string("missing path for ") + key;
        std::optional<fs::path> real;
        if (record->scope_id && table.command_scopes.contains(*record->scope_id))
            real = path_in_scope(table.command_scopes.at(*record->scope_id), *call.path, folders);
        if (!real) return "path not allowed on the configured scope: " + std::string(*call.path);
        if (resolved) *resolved = std::move(*real);
    }
    if (key == "plugin:opener|open_url") {
        if (!call.url) return std::string("missing url for ") + key;
        auto global = table.global_scopes.find("opener");
        if (global == table.global_scopes.end() || !url_in_scope(global->second, *call.url))
            return "url not allowed on the configured scope: " + std::string(*call.url);
    }
    return std::nullopt;
}

}  // namespace tavrelo::shell
