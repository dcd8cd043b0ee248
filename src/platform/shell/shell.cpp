#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "platform/shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app_handle.hpp"
#include "platform/shell/file_drops.hpp"
#include "commands/handler.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/string/hex.hpp"
#include "helper/log/log.hpp"
#include "helper/memory/huge_pages.hpp"
#include "helper/task/runtime.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/asset_server.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/page_batch.hpp"
#include "platform/shell/plugins/autostart.hpp"
#include "platform/shell/plugins/path_plugin.hpp"
#include "platform/shell/plugins/plugin_args.hpp"
#include "platform/shell/plugins/shell_plugins.hpp"
#include "platform/shell/plugins/updater_plugin.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "platform/shell/plugin_permissions.hpp"
#include "platform/shell/second_instance.hpp"
#include "platform/shell/shell_parts.hpp"
#include "platform/shell/window_control.hpp"
#include "platform/shell/window_edges.hpp"
#include "platform/shell/window_events.hpp"
#include "state.hpp"
#include "helper/string/replace.hpp"

namespace tavrelo::platform::shell {

namespace {

using tavrelo::helper::string::replace_all;

namespace json = boost::json;

constexpr std::string_view kTarget = "tavrelo_lib::platform::shell";
constexpr const char* kHandlerName = "tavrelo";
constexpr const char* kHandoverAction = "second-instance";
// How long a start waits for the running instance to take its arguments, and
// how often it tries to be the running instance or reach it.
constexpr int kHandoverTimeoutMs = 10000;
constexpr int kRegisterAttempts = 5;

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) log::panic("RAND_bytes failed");
    return helper::string::to_hex(raw);
}

std::string page_origin() { return std::string(kAppScheme) + "://" + std::string(kAppHost); }

// Only our own page may be shown: every other navigation is refused.
bool allowed_navigation(std::string_view uri) {
    const std::string origin = page_origin();
    if (uri == origin || uri == "about:blank") return true;
    return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

std::string encode_answer(commands::Answer answer) {
    // Raw text goes through as it is: the object's two members are written
    // around it, in its own storage (a long answer, tens of megabytes, is
    // then moved along once rather than copied into fresh memory).
    if (answer.ok && answer.raw) {
        std::string text = std::move(*answer.raw);
        text.insert(0, "{\"ok\":true,\"value\":");
        text += '}';
        return text;
    }
    json::object out;
    out["ok"] = answer.ok;
    if (answer.ok)
        out["value"] = answer.value;
    else
        out["error"] = answer.error;
    return entity::record::to_json_text(out);
}

commands::Answer error_answer(std::string text) {
    commands::Answer a;
    a.ok = false;
    a.error = std::move(text);
    return a;
}

class Shell;
Shell* g_shell = nullptr;

// Sends events to the page in the order they were emitted, from any thread:
// one queue, drained on the main thread.
class PageEventSink : public EventSink {
public:
    void emit(std::string_view event, const json::value& payload) override;
    void attach(Shell* shell) { shell_ = shell; }

private:
    Shell* shell_ = nullptr;
};

// One call from the page. WebKit's reply is given before the message handler
// returns, on the main thread, in the JavaScript context the message came
// in: that context is shared and WebKit replaces it when it has been idle, so
// a reply built later in a kept context would be read through another one
// (the web engine's memory was seen corrupted that way). An answer that comes
// after the handler has returned goes to the page with the events, by number.
struct CallSlot {
    std::uint64_t id = 0;
    std::uint64_t document = 0;  // the page the call came from
    std::mutex mutex;
    bool in_handler = true;
    std::optional<std::string> early;  // answered while the handler still ran
};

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
    GtkWindow* main_window() const { return window_; }
    void queue_event(std::string_view event, const json::value& payload);
    // Answers a call from any thread: in the message's own reply while its
    // handler runs, else with the events.
    void answer_call(const std::shared_ptr<CallSlot>& slot, std::string text);

private:
    static void on_activate(GtkApplication* app, gpointer self);
    static void on_handover(GSimpleAction* action, GVariant* parameter, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer);
    static gboolean drain_events(gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

    void create_application();
    // Hands this start's arguments to the running instance; the reason when it did not take them.
    enum class HandOver { Taken, Gone, NoAnswer };
    HandOver hand_over(std::string& why);
    void create_main_window();
    void restart_program();
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_plugin(std::string_view name, const json::value& args, std::function<void(commands::Answer)> reply);
    commands::Answer event_plugin(std::string_view op, const plugins::PluginArgs& a);
    commands::Answer app_plugin(std::string_view op) const;
    plugins::UpdaterPlugin& updater_plugin();

    state::AppState state_;
    ShellOptions options_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::string app_id_;
    std::string bridge_key_ = random_hex(32);
    // The program file as it was started: a restart runs what is there now
    // (an installed update), where /proc/self/exe would still name the
    // replaced file.
    std::filesystem::path program_path_;
    std::unique_ptr<plugins::UpdaterPlugin> updater_;

    // Kept for the life of the process: tasks may still run when the loop
    // ends, and the process ends without tearing them down.
    helper::task::Runtime* runtime_ = nullptr;
    std::shared_ptr<PageEventSink> sink_ = std::make_shared<PageEventSink>();
    AppHandle* handle_ = nullptr;

    std::optional<AppContext> context_;
    GtkApplication* app_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<MainWindowOps> window_ops_;
    plugins::WindowTarget window_target_;
    int exit_code_ = 0;
    bool restart_ = false;  // the loop ends to start the program again

    std::mutex events_mutex_;
    void schedule_drain_locked();

    // Events by name and later answers by call number ("" as name), payloads as JSON.
    struct PageItem {
        std::string event;
        std::uint64_t call = 0;
        std::string payload;
    };
    std::vector<PageItem> pending_events_;
    std::uint64_t document_ = 0;  // the page's current document, counted from its loads
    bool drain_scheduled_ = false;
    std::unordered_map<std::string, int> listened_;  // event name → listeners on the page
};

void PageEventSink::emit(std::string_view event, const json::value& payload) {
    if (shell_) shell_->queue_event(event, payload);
}

Shell::Shell(state::AppState state, ShellOptions options) : state_(std::move(state)), options_(std::move(options)) {
    g_shell = this;
    app_id_ = single_instance_id();
    std::error_code ec;
    program_path_ = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) program_path_ = "/proc/self/exe";
}

plugins::UpdaterPlugin& Shell::updater_plugin() {
    if (!updater_) {
        plugins::UpdaterHost host;
        host.post_blocking = [this](std::function<void()> job) { runtime_->post_blocking(std::move(job)); };
        host.emit_progress = [this](const json::value& payload) {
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
        updater_ = std::make_unique<plugins::UpdaterPlugin>(std::move(host));
    }
    return *updater_;
}

void Shell::queue_event(std::string_view event, const json::value& payload) {
    std::string payload_text = entity::record::to_json_text(payload);
    std::lock_guard lock(events_mutex_);
    auto it = listened_.find(std::string(event));
    if (it == listened_.end() || it->second <= 0) return;
    pending_events_.push_back(PageItem{std::string(event), 0, std::move(payload_text)});
    schedule_drain_locked();
}

void Shell::answer_call(const std::shared_ptr<CallSlot>& slot, std::string text) {
    {
        std::lock_guard lock(slot->mutex);
        if (slot->in_handler) {
            slot->early = std::move(text);
            return;
        }
    }
    std::lock_guard lock(events_mutex_);
    // A page loaded since the call has no one waiting for it.
    if (slot->document != document_) return;
    pending_events_.push_back(PageItem{{}, slot->id, std::move(text)});
    schedule_drain_locked();
}

void Shell::schedule_drain_locked() {
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Shell::drain_events, this, nullptr);
}

gboolean Shell::drain_events(gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    std::vector<PageItem> batch;
    {
        std::lock_guard lock(shell->events_mutex_);
        batch.swap(shell->pending_events_);
        shell->drain_scheduled_ = false;
    }
    if (batch.empty() || shell->view_ == nullptr) return G_SOURCE_REMOVE;
    std::size_t size = 16;
    for (const PageItem& item : batch) size += item.event.size() + item.payload.size() + 24;
    std::string text;
    text.reserve(size);
    // Long answers fill it: fresh memory faults in 2 MiB at a time.
    helper::memory::advise_huge_pages(text.data(), text.capacity());
    text += '[';
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) text += ',';
        text += '[';
        if (batch[i].event.empty())
            text += std::to_string(batch[i].call);
        else
            text += json::serialize(json::string(batch[i].event));
        text += ',';
        text += batch[i].payload;
        text += ']';
    }
    text += ']';
    webkit_web_view_call_async_javascript_function(shell->view_, kPageDispatchBody.data(),
                                                   static_cast<gssize>(kPageDispatchBody.size()),
                                                   page_dispatch_arguments(std::move(text)), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    return G_SOURCE_REMOVE;
}

void Shell::emit_cli_command(std::string_view command) {
    if (handle_) (void)handle_->emit("cli-command", json::string(command));
}

std::vector<HandoverWindow*> Shell::windows() {
    std::vector<HandoverWindow*> out;
    if (window_ops_) out.push_back(window_ops_.get());
    return out;
}

void Shell::exit(int code) {
    exit_code_ = code;
    if (app_)
        g_application_quit(G_APPLICATION(app_));
    else {
        std::fflush(nullptr);
        std::_Exit(code);
    }
}

void Shell::create_application() {
    app_ = gtk_application_new(app_id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* handover = g_simple_action_new(kHandoverAction, G_VARIANT_TYPE("(ass)"));
    g_signal_connect(handover, "activate", G_CALLBACK(&Shell::on_handover), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(handover));
    g_object_unref(handover);
    g_signal_connect(app_, "activate", G_CALLBACK(&Shell::on_activate), this);
}

Shell::HandOver Shell::hand_over(std::string& why) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    // A D-Bus string must be UTF-8: other bytes become U+FFFD, so such an
    // argument arrives as a word that is no launch command.
    for (const std::string& a : options_.argv) {
        gchar* valid = g_utf8_make_valid(a.c_str(), static_cast<gssize>(a.size()));
        g_variant_builder_add(&args, "s", valid);
        g_free(valid);
    }
    gchar* cwd = g_utf8_make_valid(options_.cwd.c_str(), static_cast<gssize>(options_.cwd.size()));
    GVariant* parameter = g_variant_new("(ass)", &args, cwd);
    g_free(cwd);
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    const gchar* path = g_application_get_dbus_object_path(G_APPLICATION(app_));
    if (bus == nullptr || path == nullptr) {
        g_variant_unref(g_variant_ref_sink(parameter));
        why = "no session bus";
        return HandOver::Gone;
    }
    // A call that waits for its answer, where the action group's activation
    // would send and forget: an instance that ends while a start hands over
    // has given its name back or is about to, and this start then takes it
    // instead of losing its arguments.
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameters, "v", parameter);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, app_id_.c_str(), path, "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", kHandoverAction, &parameters, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kHandoverTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        why = error ? error->message : "?";
        // An instance that is there but does not answer may still act on the
        // call later: trying again would hand the same commands over twice.
        const bool timed_out = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        if (error) g_error_free(error);
        return timed_out ? HandOver::NoAnswer : HandOver::Gone;
    }
    g_variant_unref(reply);
    return HandOver::Taken;
}

int Shell::run() {
    // The guard comes first; the hand-over action is what a later start calls.
    create_application();

    // The managed state and the handlers.
    runtime_ = new helper::task::Runtime();
    helper::task::set_current_runtime(runtime_);
    handle_ = new AppHandle(sink_, runtime_);
    handle_->manage(state_);
    set_app_handle(handle_);
    sink_->attach(this);

    // The context, on its own thread with a large stack.
    context_.emplace(spawn_context_thread(embedded_asset_table()));

    // The build: a later start hands its arguments over here and ends. The
    // running instance may be ending meanwhile: its name is free again once
    // the bus has seen it go, and the start tries again to be the one.
    for (int attempt = 1;; ++attempt) {
        GError* error = nullptr;
        std::string why;
        if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
            why = error ? error->message : "?";
            if (error) g_error_free(error);
        } else if (!g_application_get_is_remote(G_APPLICATION(app_))) {
            break;
        } else if (HandOver result = hand_over(why); result == HandOver::Taken) {
            return 0;
        } else if (result == HandOver::NoAnswer) {
            LOG_ERROR(kTarget, "l'instance en cours ne répond pas : {}", why);
            std::cerr << "Tavrelo is already running but does not answer: " << why << std::endl;
            return 1;
        }
        if (attempt == kRegisterAttempts) log::panic("failed to run the application: " + why);
        LOG_WARN(kTarget, "l'instance en cours n'a pas pris ce démarrage ({}) : nouvel essai", why);
        g_object_unref(app_);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 << attempt));
        create_application();
    }

    // A service manager's SIGTERM, a logout, Ctrl+C: the same way out as the
    // tray's quit, so that the media server withdraws and sessions close.
    const auto quit_on_signal = +[](gpointer self) -> gboolean {
        LOG_INFO(kTarget, "arrêt demandé par un signal");
        static_cast<Shell*>(self)->exit(0);
        return G_SOURCE_CONTINUE;
    };
    const guint term_source = g_unix_signal_add(SIGTERM, quit_on_signal, this);
    const guint int_source = g_unix_signal_add(SIGINT, quit_on_signal, this);
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    g_source_remove(term_source);
    g_source_remove(int_source);
    after_event_loop(*handle_);
    if (restart_) restart_program();
    return exit_code_ != 0 ? exit_code_ : status;
}

void Shell::on_activate(GtkApplication*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    if (shell->window_) {
        gtk_window_present(shell->window_);
        return;
    }
    shell->create_main_window();
    std::string error = setup_app(*shell->handle_, *shell->context_, shell->app_, shell->window_);
    if (!error.empty()) log::panic("Failed to setup app: " + error);
}

void Shell::on_handover(GSimpleAction*, GVariant* parameter, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    GVariant* list = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameter, "(@as&s)", &list, &cwd);
    std::vector<std::string> argv;
    gsize n = 0;
    const gchar** items = g_variant_get_strv(list, &n);
    for (gsize i = 0; i < n; ++i) argv.emplace_back(items[i]);
    g_free(items);
    std::string folder = cwd ? cwd : "";
    g_variant_unref(list);
    on_second_instance(*shell, argv, folder, std::cout);
}

void Shell::create_main_window() {
    WindowConfig config = context_->window;
    {
        GtkSettings* gtk_settings = gtk_settings_get_default();
        gboolean system_dark = FALSE;
        if (gtk_settings) g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &system_dark, nullptr);
        config.background = first_frame_colour(options_.theme, system_dark != FALSE);
    }
    // The page's local storage and caches live in the application's own
    // folder and survive restarts.
    const std::filesystem::path web_data = helper::files::app_data_dir() / "webview";
    const std::filesystem::path web_cache = helper::files::app_data_dir() / "webview-cache";
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), &Shell::on_app_scheme, this,
                                           nullptr);
    register_file_scheme(web_context);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(&Shell::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    std::string bridge = replace_all(replace_all(std::string(bridge_script_template()), "@KEY@", bridge_key_), "@HANDLER@",
                                     kHandlerName);
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* window = gtk_application_window_new(app_);
    window_ = GTK_WINDOW(window);
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_resizable(window_, config.resizable);
    char css[128];
    std::snprintf(css, sizeof css, "#%s { background-color: rgba(%u,%u,%u,%.3f); }", config.label.c_str(),
                  config.background[0], config.background[1], config.background[2], config.background[3] / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    if (GdkPixbuf* icon = icon_pixbuf(*context_)) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(content);
    g_object_unref(web_context);
    view_ = WEBKIT_WEB_VIEW(view);
    GdkRGBA background{config.background[0] / 255.0, config.background[1] / 255.0, config.background[2] / 255.0,
                       config.background[3] / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&Shell::on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(&Shell::on_title_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(window), view);
    if (!config.decorations) connect_resize_edges(window_, view);

    window_ops_ = std::make_unique<MainWindowOps>(window_, config.label);
    window_target_.window = window_;
    window_target_.label = config.label;
    connect_window_events(*handle_, window_);
    connect_window_page_events(*handle_, window_);
    connect_file_drops(*handle_, view);
    apply_window_state(window_, config.label);

    // The host page is the root document: the router reads the path, so
    // "index.html" opens as "/", the home page.
    const std::string start = config.url == "index.html" ? std::string() : config.url;
    webkit_web_view_load_uri(view_, (page_origin() + "/" + start).c_str());
    if (config.visible) gtk_widget_show_all(window);
    if (config.focus) gtk_window_present(window_);
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document starts with no listeners of its own.
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* shell = static_cast<Shell*>(self);
    std::lock_guard lock(shell->events_mutex_);
    shell->listened_.clear();
    shell->pending_events_.clear();
    ++shell->document_;
}

// The window shows the page's title, as a browser window does; the host
// page's title is the product name.
void Shell::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const gchar* title = webkit_web_view_get_title(view);
    if (shell->window_ != nullptr && title != nullptr && *title != '\0') gtk_window_set_title(shell->window_, title);
}

// The page's process may end under the program (out of memory, a fault of
// the web engine): the window would stay blank, so the page starts again.
void Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                           : "ended by the program";
    LOG_ERROR(kTarget, "le processus de la page s'est arrêté ({}) : rechargement", why);
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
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

void Shell::on_app_scheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    bool our_host = parsed && g_strcmp0(g_uri_get_host(parsed), std::string(kAppHost).c_str()) == 0;
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (!our_host) {
        GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", uri);
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    ServeResult served = serve_asset(*shell->context_->assets, path, &shell->context_->csp);
    if (!served.response) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error.c_str());
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    AssetResponse& r = *served.response;
    auto* body = new std::vector<unsigned char>(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    if (r.csp) soup_message_headers_append(headers, "Content-Security-Policy", r.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    static_cast<Shell*>(self)->handle_message(value, reply);
    return TRUE;
}

void Shell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    auto reply_now = [&](const std::string& text) {
        JSCValue* out = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, out);
        g_object_unref(out);
    };
    auto refuse = [&](std::string why) {
        LOG_WARN(kTarget, "appel refusé : {}", why);
        reply_now(encode_answer(error_answer("bridge call refused")));
    };

    // Only our own page, with this launch's key, reaches the commands.
    const gchar* current = webkit_web_view_get_uri(view_);
    if (current == nullptr || !allowed_navigation(current) || std::string_view(current) == "about:blank")
        return refuse("page étrangère");
    if (!jsc_value_is_object(value)) return refuse("message mal formé");
    auto string_property = [&](const char* name) -> std::optional<std::string> {
        JSCValue* p = jsc_value_object_get_property(value, name);
        std::optional<std::string> out;
        if (p && jsc_value_is_string(p)) {
            char* s = jsc_value_to_string(p);
            out = s;
            g_free(s);
        }
        if (p) g_object_unref(p);
        return out;
    };
    std::optional<std::string> key = string_property("key");
    if (!key || key->size() != bridge_key_.size() ||
        CRYPTO_memcmp(key->data(), bridge_key_.data(), bridge_key_.size()) != 0)
        return refuse("clé absente ou fausse");
    std::optional<std::string> name = string_property("cmd");
    if (!name) return refuse("nom de commande absent");
    auto slot = std::make_shared<CallSlot>();
    if (JSCValue* id = jsc_value_object_get_property(value, "id")) {
        // A whole number the page can count to exactly.
        double n = jsc_value_is_number(id) ? jsc_value_to_double(id) : 0;
        if (n >= 1 && n <= 9007199254740991.0 && n == static_cast<double>(static_cast<std::uint64_t>(n)))
            slot->id = static_cast<std::uint64_t>(n);
        g_object_unref(id);
    }
    if (slot->id == 0) return refuse("numéro d'appel absent");
    {
        std::lock_guard lock(events_mutex_);
        slot->document = document_;
    }

    json::value args = json::object();
    if (JSCValue* a = jsc_value_object_get_property(value, "args")) {
        if (!jsc_value_is_undefined(a) && !jsc_value_is_null(a)) {
            char* text = jsc_value_to_json(a, 0);
            // Our own parser: it keeps repeated keys visible for the record readers.
            try {
                if (text) args = entity::record::parse_json_args(text);
            } catch (const std::exception&) {
                args = json::object();
            }
            g_free(text);
        }
        g_object_unref(a);
    }

    auto answer = [this, slot](commands::Answer a) { answer_call(slot, encode_answer(std::move(a))); };
    if (name->starts_with("plugin:")) {
        // Plug-ins answer on the main thread, at once or (dialogs) later.
        handle_plugin(*name, args, answer);
    } else {
        commands::CommandCall call;
        call.name = *name;
        call.args = std::move(args);
        call.resolver = answer;
        if (!commands::invoke_dispatch(*handle_, std::move(call)))
            answer(error_answer(commands::not_found_text(*name)));
    }

    // The reply is given now, in the context the message came in: the answer
    // if it is already there, else word that it comes later.
    std::optional<std::string> early;
    {
        std::lock_guard lock(slot->mutex);
        slot->in_handler = false;
        early = std::move(slot->early);
    }
    reply_now(early ? *early : std::string(R"({"later":true})"));
}

void Shell::handle_plugin(std::string_view name, const json::value& args,
                          std::function<void(commands::Answer)> reply) {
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

    if (plugin == "event") return reply(event_plugin(op, a));
    if (plugin == "window") return reply(plugins::window_plugin(window_target_, op, args));
    if (plugin == "dialog") return plugins::dialog_plugin(window_, op, args, std::move(reply));
    if (plugin == "notification") return reply(plugins::notification_plugin(op, args));
    if (plugin == "opener") return reply(plugins::opener_plugin(op, args));
    if (plugin == "path") return reply(plugins::path_plugin(op, args));
    if (plugin == "app") return reply(app_plugin(op));
    if (plugin == "updater") return updater_plugin().call(op, args, std::move(reply));
    if (plugin == "autostart") {
        plugins::Autostart autostart = plugins::Autostart::for_this_program();
        if (op == "is_enabled") return reply(plugins::ok(autostart.is_enabled()));
        if (op == "enable" || op == "disable") {
            std::string error = op == "enable" ? autostart.enable() : autostart.disable();
            return reply(error.empty() ? plugins::ok() : plugins::fail(error));
        }
    }
    if (plugin == "process" && (op == "exit" || op == "restart")) {
        std::optional<std::int64_t> code = op == "exit" ? a.integer("code") : std::optional<std::int64_t>(0);
        if (op == "exit" && a.get("code") && (!code || *code < INT32_MIN || *code > INT32_MAX))
            return reply(a.bad("code"));
        reply(plugins::ok());
        restart_ = op == "restart";
        return exit(static_cast<int>(code.value_or(0)));
    }
    if (plugin == "resources" && op == "close") {
        // Only the updater hands out resource ids (an update, its downloaded bytes).
        std::optional<std::int64_t> rid = a.integer("rid");
        if (!rid) return reply(a.bad("rid"));
        if (std::optional<commands::Answer> closed = updater_plugin().close_resource(*rid)) return reply(std::move(*closed));
        return reply(plugins::fail("resource id " + std::to_string(*rid) + " is invalid"));
    }
    reply(plugins::fail(std::string(name) + " not allowed"));
}

commands::Answer Shell::event_plugin(std::string_view op, const plugins::PluginArgs& a) {
    if (op == "listen" || op == "unlisten") {
        std::optional<std::string> event = a.text("event");
        if (!event || event->empty()) return a.bad("event");
        std::lock_guard lock(events_mutex_);
        if (op == "listen") {
            ++listened_[*event];
            return plugins::ok();
        }
        auto it = listened_.find(*event);
        if (it != listened_.end() && --it->second <= 0) listened_.erase(it);
        return plugins::ok();
    }
    if (op == "emit" || op == "emit_to") {
        std::optional<std::string> event = a.text("event");
        if (!event) return a.bad("event");
        if (op == "emit_to") {
            // One web view, labelled like its window: a target naming another
            // label reaches no one.
            const json::value* target = a.get("target");
            if (!target) return a.bad("target");
            std::string label;
            if (target->is_string()) {
                label = target->as_string();
            } else if (const json::object* t = target->if_object()) {
                const json::value* kind = t->if_contains("kind");
                const json::value* l = t->if_contains("label");
                if (kind && kind->is_string() && kind->as_string() == "Any") label = context_->window.label;
                if (l && l->is_string()) label = l->as_string();
            } else {
                return a.bad("target");
            }
            if (label != context_->window.label) return plugins::ok();
        }
        const json::value* payload = a.get("payload");
        std::string error = handle_->emit(*event, payload ? *payload : json::value(nullptr));
        if (!error.empty()) return plugins::fail(error);
        return plugins::ok();
    }
    return plugins::fail("plugin:event|" + std::string(op) + " not allowed");
}

commands::Answer Shell::app_plugin(std::string_view op) const {
    const AppContext& c = *context_;
    if (op == "name") return plugins::ok(json::string(c.product_name));
    if (op == "version") return plugins::ok(json::string(c.version));
    if (op == "identifier") return plugins::ok(json::string(c.identifier));
    if (op == "shell_version") {  // the web engine's version
        std::string engine = std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
        return plugins::ok(json::string(engine));
    }
    if (op == "bundle_type") return plugins::ok(nullptr);
    if (op == "supports_multiple_windows") return plugins::ok(true);
    if (op == "register_listener" || op == "remove_listener") return plugins::ok();
    return plugins::fail("plugin:app|" + std::string(op) + " not allowed");
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Tavrelo");
    webkit_application_info_set_version(info, 0, 4, 3);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_view), self);
}

WebKitWebView* Shell::on_automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Shell*>(self)->view_;
}

void Shell::restart_program() {
    // The same program with the same arguments replaces this process; the
    // bus name of the guard goes with the old connection, so the new start
    // becomes the running instance.
    std::vector<char*> argv;
    for (std::string& a : options_.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(program_path_.c_str(), argv.data());
    execv("/proc/self/exe", argv.data());
    LOG_ERROR(kTarget, "redémarrage impossible : {}", std::strerror(errno));
}

bool valid_app_id(const char* id) { return id != nullptr && *id != '\0' && g_application_id_is_valid(id); }

}  // namespace

class GtkWindowControl final : public WindowControl {
public:
    void apply_compact_window_size(std::optional<int> width, std::optional<int> height) override {
        GtkWindow* window = g_shell ? g_shell->main_window() : nullptr;
        if (window == nullptr) return;
        // Nothing else is forced on the window, so clearing the size leaves it
        // to its normal sizing, which the page then restores.
        if (width && height && *width > 0 && *height > 0) gtk_window_resize(window, *width, *height);
    }
};

std::string single_instance_id() {
    const char* flatpak = std::getenv("FLATPAK_ID");
    if (valid_app_id(flatpak)) return flatpak;
    return std::string(helper::files::kAppIdentifier);
}

std::array<std::uint8_t, 4> first_frame_colour(std::string_view theme, bool system_dark) {
    constexpr std::array<std::uint8_t, 4> kLight{0xF6, 0xF4, 0xEF, 255};  // #f6f4ef
    constexpr std::array<std::uint8_t, 4> kDark{0x0B, 0x0D, 0x0C, 255};   // #0b0d0c
    if (theme == "dark") return kDark;
    if (theme == "light") return kLight;
    return system_dark ? kDark : kLight;
}

int run_shell(state::AppState state, ShellOptions options) {
    // The shell lives as long as the process.
    auto* shell = new Shell(std::move(state), std::move(options));
    install_window_control(new GtkWindowControl);
    return shell->run();
}

}  // namespace tavrelo::platform::shell
