// The plug-in operations the page calls ("plugin:<plugin>|<op>"), checked
// against the main window's permission table and dispatched from one table.

#include <climits>

#include <boost/json.hpp>

#include "app/app_handle.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/package_owner.hpp"
#include "shell/app_context.hpp"
#include "shell/page_channel.hpp"
#include "shell/plugin_permissions.hpp"
#include "shell/plugin_table.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/path_plugin.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

using PluginHandler = void (*)(PluginTable&, PluginRequest&);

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

// plugin:event: a page listener more or less.
commands::Answer listen_from_page(PluginTable& table, const plugins::PluginArgs& a, bool listen) {
    std::optional<std::string> event = a.text("event");
    if (!event || event->empty()) return a.bad("event");
    table.host().channel.listen(*event, listen);
    return plugins::ok();
}

// plugin:event: an event from the page, to every listener or to a target.
commands::Answer emit_from_page(PluginTable& table, const plugins::PluginArgs& a, bool to_target) {
    const std::string& own_label = table.host().context.window.label;
    std::optional<std::string> event = a.text("event");
    if (!event) return a.bad("event");
    if (to_target) {
        // One web view, labelled like its window: a target naming another
        // label reaches no one.
        const boost::json::value* target = a.get("target");
        if (!target) return a.bad("target");
        std::string label;
        if (target->is_string()) {
            label = target->as_string();
        } else if (const boost::json::object* t = target->if_object()) {
            const boost::json::value* kind = t->if_contains("kind");
            const boost::json::value* l = t->if_contains("label");
            if (kind && kind->is_string() && kind->as_string() == "Any") label = own_label;
            if (l && l->is_string()) label = l->as_string();
        } else {
            return a.bad("target");
        }
        if (label != own_label) return plugins::ok();
    }
    const boost::json::value* payload = a.get("payload");
    std::string error = table.host().handle.emit(*event, payload ? *payload : boost::json::value(nullptr));
    if (!error.empty()) return plugins::fail(error);
    return plugins::ok();
}

// The handlers.
struct PluginOps {
    static void answer(PluginRequest& r, commands::Answer a) { r.reply(std::move(a)); }

    static void event_listen(PluginTable& t, PluginRequest& r) { answer(r, listen_from_page(t, r.a, true)); }
    static void event_unlisten(PluginTable& t, PluginRequest& r) { answer(r, listen_from_page(t, r.a, false)); }
    static void event_emit(PluginTable& t, PluginRequest& r) { answer(r, emit_from_page(t, r.a, false)); }
    static void event_emit_to(PluginTable& t, PluginRequest& r) { answer(r, emit_from_page(t, r.a, true)); }

    static void window(PluginTable& t, PluginRequest& r) {
        answer(r, plugins::window_plugin(t.window_target(), r.op, r.args));
    }
    static void dialog(PluginTable& t, PluginRequest& r) {
        plugins::dialog_plugin(t.host().window, r.op, r.args, std::move(r.reply));
    }
    static void notification(PluginTable&, PluginRequest& r) { answer(r, plugins::notification_plugin(r.op, r.args)); }
    static void opener(PluginTable&, PluginRequest& r) { answer(r, plugins::opener_plugin(r.op, r.args)); }
    static void path(PluginTable&, PluginRequest& r) { answer(r, plugins::path_plugin(r.op, r.args)); }
    static void updater(PluginTable& t, PluginRequest& r) { t.updater().call(r.op, r.args, std::move(r.reply)); }

    static void app_name(PluginTable& t, PluginRequest& r) {
        answer(r, plugins::ok(boost::json::string(t.host().context.product_name)));
    }
    static void app_version(PluginTable& t, PluginRequest& r) {
        answer(r, plugins::ok(boost::json::string(t.host().context.version)));
    }
    static void app_identifier(PluginTable& t, PluginRequest& r) {
        answer(r, plugins::ok(boost::json::string(t.host().context.identifier)));
    }
    // The web engine's version.
    static void app_shell_version(PluginTable&, PluginRequest& r) {
        std::string engine = std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
        answer(r, plugins::ok(boost::json::string(engine)));
    }
    static void app_bundle_type(PluginTable&, PluginRequest& r) { answer(r, plugins::ok(nullptr)); }
    static void app_multiple_windows(PluginTable&, PluginRequest& r) { answer(r, plugins::ok(true)); }
    // Nothing to keep: the page's listeners of application events get none on this desktop.
    static void app_listener(PluginTable&, PluginRequest& r) { answer(r, plugins::ok()); }

    static void autostart_is_enabled(PluginTable&, PluginRequest& r) {
        answer(r, plugins::ok(plugins::Autostart::for_this_program().is_enabled()));
    }
    static void autostart_enable(PluginTable&, PluginRequest& r) {
        answer_error_text(r, plugins::Autostart::for_this_program().enable());
    }
    static void autostart_disable(PluginTable&, PluginRequest& r) {
        answer_error_text(r, plugins::Autostart::for_this_program().disable());
    }
    static void answer_error_text(PluginRequest& r, const std::string& error) {
        answer(r, error.empty() ? plugins::ok() : plugins::fail(error));
    }

    static void process_exit(PluginTable& t, PluginRequest& r) {
        std::optional<std::int64_t> code = r.a.integer("code");
        if (r.a.get("code") && (!code || *code < INT32_MIN || *code > INT32_MAX)) return answer(r, r.a.bad("code"));
        answer(r, plugins::ok());
        t.host().quit(static_cast<int>(code.value_or(0)), false);
    }
    static void process_restart(PluginTable& t, PluginRequest& r) {
        answer(r, plugins::ok());
        t.host().quit(0, true);
    }

    // Only the updater hands out resource ids (an update, its downloaded bytes).
    static void resources_close(PluginTable& t, PluginRequest& r) {
        std::optional<std::int64_t> rid = r.a.integer("rid");
        if (!rid) return answer(r, r.a.bad("rid"));
        if (std::optional<commands::Answer> closed = t.updater().close_resource(*rid))
            return answer(r, std::move(*closed));
        answer(r, plugins::fail("resource id " + std::to_string(*rid) + " is invalid"));
    }
};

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

PluginTable::PluginTable(PluginHost host) : host_(std::move(host)) {
    window_target_.window = host_.window;
    window_target_.label = host_.context.window.label;
}

void PluginTable::handle(std::string_view name, const boost::json::value& args, PluginReply reply) {
    std::string_view rest = name.substr(std::string_view("plugin:").size());
    std::size_t bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view op = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    plugins::PluginArgs a(op, args);

    // The page may call only what the main window's permission table grants.
    PluginCall call;
    call.key = name;
    call.window = host_.context.window.label;
    // The call keeps views of these: they must outlive the check.
    const std::optional<std::string> path = a.text("path"), url = a.text("url");
    if (path) call.path = *path;
    if (url) call.url = *url;
    if (std::optional<std::string> refusal =
            plugin_call_refusal(*host_.context.permissions, call, default_scope_folders()))
        return reply(plugins::fail(*refusal));

    const PluginRow* row = find_plugin_row(plugin, op);
    if (row == nullptr) return reply(plugins::fail(std::string(name) + " not allowed"));
    PluginRequest request{name, op, args, a, std::move(reply)};
    row->handler(*this, request);
}

plugins::UpdaterPlugin& PluginTable::updater() {
    if (!updater_) {
        plugins::UpdaterHost host;
        host.post_blocking = [this](std::function<void()> job) { host_.runtime.post_blocking(std::move(job)); };
        host.emit_progress = [this](const boost::json::value& payload) {
            (void)host_.handle.emit(plugins::kUpdaterProgressEvent, payload);
        };
        host.settings = [this] {
            shell::updater::UpdaterSettings s;
            s.endpoints = host_.context.updater.endpoints;
            s.pubkey = host_.context.updater.pubkey;
            s.current_version = host_.context.version;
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
        host.program = host_.program;
        host.package_managed = [] { return platform::this_program_owned_by_package_manager(); };
        updater_ = std::make_unique<plugins::UpdaterPlugin>(std::move(host));
    }
    return *updater_;
}

}  // namespace tavrelo::shell
