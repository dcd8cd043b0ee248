// The plug-in operations the page calls ("plugin:<plugin>|<op>"), checked
// against the main window's permission table and dispatched from one table.

#include <climits>

#include <boost/json.hpp>

#include "core/settings_manager/settings_manager.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/package_owner.hpp"
#include "shell/plugin_permissions.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/path_plugin.hpp"
#include "shell/shell_app.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

using PluginHandler = void (*)(Shell&, PluginRequest&);

// One row per operation: the plug-in, the operation, and its handler. The
// operation "*" gives every operation of the plug-in to one handler, which
// tells them apart itself and refuses the others (the window, dialog,
// notification, opener, path and updater plug-ins keep their own lists).
// A row's handler is never null: the constructor takes a handler and no
// null constant. The table's check below then compares no member pointer
// with null, which -fsanitize=null (the Sanitize build) makes no constant
// expression.
struct PluginRow {
    constexpr PluginRow(std::string_view plugin_, std::string_view op_, PluginHandler handler_) noexcept
        : plugin(plugin_), op(op_), handler(handler_) {}
    PluginRow(std::string_view, std::string_view, std::nullptr_t) = delete;

    std::string_view plugin;
    std::string_view op;
    PluginHandler handler;
};

}  // namespace

// The handlers; a friend of the shell.
struct PluginOps {
    static void answer(PluginRequest& r, commands::Answer a) { r.reply(std::move(a)); }

    static void event_listen(Shell& s, PluginRequest& r) { answer(r, s.listen_from_page(r.a, true)); }
    static void event_unlisten(Shell& s, PluginRequest& r) { answer(r, s.listen_from_page(r.a, false)); }
    static void event_emit(Shell& s, PluginRequest& r) { answer(r, s.emit_from_page(r.a, false)); }
    static void event_emit_to(Shell& s, PluginRequest& r) { answer(r, s.emit_from_page(r.a, true)); }

    static void window(Shell& s, PluginRequest& r) {
        answer(r, plugins::window_plugin(s.window_target_, r.op, r.args));
    }
    static void dialog(Shell& s, PluginRequest& r) {
        plugins::dialog_plugin(s.window_, r.op, r.args, std::move(r.reply));
    }
    static void notification(Shell&, PluginRequest& r) { answer(r, plugins::notification_plugin(r.op, r.args)); }
    static void opener(Shell&, PluginRequest& r) { answer(r, plugins::opener_plugin(r.op, r.args)); }
    static void path(Shell&, PluginRequest& r) { answer(r, plugins::path_plugin(r.op, r.args)); }
    static void updater(Shell& s, PluginRequest& r) { s.updater_plugin().call(r.op, r.args, std::move(r.reply)); }

    static void app_name(Shell& s, PluginRequest& r) {
        answer(r, plugins::ok(boost::json::string(s.context_->product_name)));
    }
    static void app_version(Shell& s, PluginRequest& r) {
        answer(r, plugins::ok(boost::json::string(s.context_->version)));
    }
    static void app_identifier(Shell& s, PluginRequest& r) {
        answer(r, plugins::ok(boost::json::string(s.context_->identifier)));
    }
    // The web engine's version.
    static void app_shell_version(Shell&, PluginRequest& r) {
        std::string engine = std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
        answer(r, plugins::ok(boost::json::string(engine)));
    }
    static void app_bundle_type(Shell&, PluginRequest& r) { answer(r, plugins::ok(nullptr)); }
    static void app_multiple_windows(Shell&, PluginRequest& r) { answer(r, plugins::ok(true)); }
    // Nothing to keep: the page's listeners of application events get none on this desktop.
    static void app_listener(Shell&, PluginRequest& r) { answer(r, plugins::ok()); }

    static void autostart_is_enabled(Shell&, PluginRequest& r) {
        answer(r, plugins::ok(plugins::Autostart::for_this_program().is_enabled()));
    }
    static void autostart_enable(Shell&, PluginRequest& r) {
        answer_error_text(r, plugins::Autostart::for_this_program().enable());
    }
    static void autostart_disable(Shell&, PluginRequest& r) {
        answer_error_text(r, plugins::Autostart::for_this_program().disable());
    }
    static void answer_error_text(PluginRequest& r, const std::string& error) {
        answer(r, error.empty() ? plugins::ok() : plugins::fail(error));
    }

    static void process_exit(Shell& s, PluginRequest& r) {
        std::optional<std::int64_t> code = r.a.integer("code");
        if (r.a.get("code") && (!code || *code < INT32_MIN || *code > INT32_MAX)) return answer(r, r.a.bad("code"));
        answer(r, plugins::ok());
        s.restart_ = false;
        s.exit(static_cast<int>(code.value_or(0)));
    }
    static void process_restart(Shell& s, PluginRequest& r) {
        answer(r, plugins::ok());
        s.restart_ = true;
        s.exit(0);
    }

    // Only the updater hands out resource ids (an update, its downloaded bytes).
    static void resources_close(Shell& s, PluginRequest& r) {
        std::optional<std::int64_t> rid = r.a.integer("rid");
        if (!rid) return answer(r, r.a.bad("rid"));
        if (std::optional<commands::Answer> closed = s.updater_plugin().close_resource(*rid))
            return answer(r, std::move(*closed));
        answer(r, plugins::fail("resource id " + std::to_string(*rid) + " is invalid"));
    }
};

namespace {

// The plug-in table, by plug-in then operation. A row named twice, or a
// plug-in with both a "*" row and rows of its own, stops the build.
constexpr PluginRow kPluginRows[] = {
    {"app", "bundle_type", &PluginOps::app_bundle_type},
    {"app", "identifier", &PluginOps::app_identifier},
    {"app", "name", &PluginOps::app_name},
    {"app", "register_listener", &PluginOps::app_listener},
    {"app", "remove_listener", &PluginOps::app_listener},
    {"app", "shell_version", &PluginOps::app_shell_version},
    {"app", "supports_multiple_windows", &PluginOps::app_multiple_windows},
    {"app", "version", &PluginOps::app_version},
    {"autostart", "disable", &PluginOps::autostart_disable},
    {"autostart", "enable", &PluginOps::autostart_enable},
    {"autostart", "is_enabled", &PluginOps::autostart_is_enabled},
    {"dialog", "*", &PluginOps::dialog},
    {"event", "emit", &PluginOps::event_emit},
    {"event", "emit_to", &PluginOps::event_emit_to},
    {"event", "listen", &PluginOps::event_listen},
    {"event", "unlisten", &PluginOps::event_unlisten},
    {"notification", "*", &PluginOps::notification},
    {"opener", "*", &PluginOps::opener},
    {"path", "*", &PluginOps::path},
    {"process", "exit", &PluginOps::process_exit},
    {"process", "restart", &PluginOps::process_restart},
    {"resources", "close", &PluginOps::resources_close},
    {"updater", "*", &PluginOps::updater},
    {"window", "*", &PluginOps::window},
};

constexpr bool plugin_rows_are_sound() {
    for (std::size_t i = 0; i < std::size(kPluginRows); ++i) {
        const PluginRow& row = kPluginRows[i];
        if (row.plugin.empty() || row.op.empty()) return false;
        for (std::size_t j = i + 1; j < std::size(kPluginRows); ++j) {
            const PluginRow& other = kPluginRows[j];
            if (other.plugin != row.plugin) continue;
            if (other.op == row.op || other.op == "*" || row.op == "*") return false;
        }
    }
    return true;
}
static_assert(plugin_rows_are_sound(), "a plug-in row is malformed or repeated");

const PluginRow* find_plugin_row(std::string_view plugin, std::string_view op) {
    for (const PluginRow& row : kPluginRows)
        if (row.plugin == plugin && (row.op == op || row.op == "*")) return &row;
    return nullptr;
}

}  // namespace

void Shell::handle_plugin(std::string_view name, const boost::json::value& args, PluginReply reply) {
    std::string_view rest = name.substr(std::string_view("plugin:").size());
    std::size_t bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view op = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    plugins::PluginArgs a(op, args);

    // The page may call only what the main window's permission table grants.
    PluginCall call;
    call.key = name;
    call.window = context_->window.label;
    // The call keeps views of these: they must outlive the check.
    const std::optional<std::string> path = a.text("path"), url = a.text("url");
    if (path) call.path = *path;
    if (url) call.url = *url;
    if (std::optional<std::string> refusal = plugin_call_refusal(*context_->permissions, call, default_scope_folders()))
        return reply(plugins::fail(*refusal));

    const PluginRow* row = find_plugin_row(plugin, op);
    if (row == nullptr) return reply(plugins::fail(std::string(name) + " not allowed"));
    PluginRequest request{name, op, args, a, std::move(reply)};
    row->handler(*this, request);
}

plugins::UpdaterPlugin& Shell::updater_plugin() {
    if (!updater_) {
        plugins::UpdaterHost host;
        host.post_blocking = [this](std::function<void()> job) { runtime_->post_blocking(std::move(job)); };
        host.emit_progress = [this](const boost::json::value& payload) {
            (void)handle_->emit(plugins::kUpdaterProgressEvent, payload);
        };
        host.settings = [this] {
            shell::updater::UpdaterSettings s;
            s.endpoints = context_->updater.endpoints;
            s.pubkey = context_->updater.pubkey;
            s.current_version = context_->version;
            try {
                const core::settings_manager::Config config = core::settings_manager::load_config();
                if (config.updater_endpoint && !config.updater_endpoint->empty())
                    s.endpoints = {*config.updater_endpoint};
                if (config.updater_pubkey && !config.updater_pubkey->empty()) s.pubkey = *config.updater_pubkey;
                if (config.updater_ca_file && !config.updater_ca_file->empty()) s.ca_file = *config.updater_ca_file;
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "configuration illisible pour les mises à jour : {}", e.what());
            }
            return s;
        };
        host.program = program_path_;
        host.package_managed = [] { return platform::this_program_owned_by_package_manager(); };
        updater_ = std::make_unique<plugins::UpdaterPlugin>(std::move(host));
    }
    return *updater_;
}

}  // namespace tavrelo::shell
