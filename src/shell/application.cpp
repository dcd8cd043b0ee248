// The GTK application: the single-instance guard on the session bus, the
// hand-over of a later start's arguments, the event loop and the restart.

#include <glib-unix.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "helper/files/app_dirs.hpp"
#include "helper/glib/handles.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "shell/shell_app.hpp"
#include "platform/window/window_control.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";
constexpr const char* kHandoverAction = "second-instance";
// How long a start waits for the running instance to take its arguments, and
// how often it tries to be the running instance or reach it.
constexpr int kHandoverTimeoutMs = 10000;
constexpr int kRegisterAttempts = 5;

bool valid_app_id(const char* id) { return id != nullptr && *id != '\0' && g_application_id_is_valid(id); }

// A D-Bus string must be UTF-8: other bytes become U+FFFD, so such an
// argument arrives as a word that is no launch command.
helper::glib::String made_valid_utf8(const std::string& text) {
    return helper::glib::String(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
}

// The window control of the platform layer, over the shell's main window.
class GtkWindowControl final : public platform::window::WindowControl {
public:
    explicit GtkWindowControl(const Shell& shell) : shell_(shell) {}
    void apply_compact_window_size(std::optional<int> width, std::optional<int> height) override {
        GtkWindow* window = shell_.main_window();
        if (window == nullptr) return;
        // Nothing else is forced on the window, so clearing the size leaves it
        // to its normal sizing, which the page then restores.
        if (width && height && *width > 0 && *height > 0) gtk_window_resize(window, *width, *height);
    }

private:
    const Shell& shell_;  // lives as long as the process
};

}  // namespace

Shell::Shell(state::AppState state, ShellOptions options)
    : state_(std::move(state)), options_(std::move(options)) {
    app_id_ = single_instance_id();
    std::error_code ec;
    program_path_ = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) program_path_ = "/proc/self/exe";
}

void Shell::emit_cli_command(std::string_view command) {
    if (handle_) (void)handle_->emit("cli-command", boost::json::string(command));
}

std::vector<HandoverWindow*> Shell::windows() {
    std::vector<HandoverWindow*> out;
    if (main_window_) out.push_back(&main_window_->handover());
    return out;
}

void Shell::exit(int code) {
    exit_code_ = code;
    begin_quit();
    if (app_)
        g_application_quit(G_APPLICATION(app_));
    else {
        std::fflush(nullptr);
        std::_Exit(code);
    }
}

void Shell::create_application() {
    app_ = gtk_application_new(app_id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    const helper::glib::Object<GSimpleAction> handover(
        g_simple_action_new(kHandoverAction, G_VARIANT_TYPE("(ass)")));
    g_signal_connect(handover.get(), "activate", G_CALLBACK(&Shell::on_handover), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(handover.get()));
    g_signal_connect(app_, "activate", G_CALLBACK(&Shell::on_activate), this);
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                         gdk_set_program_class(static_cast<Shell*>(self)->app_id_.c_str());
                     }), this);
}

Shell::HandOver Shell::hand_over(std::string& why) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const std::string& a : options_.argv) g_variant_builder_add(&args, "s", made_valid_utf8(a).get());
    const helper::glib::Variant parameter =
        helper::glib::sink_variant(g_variant_new("(ass)", &args, made_valid_utf8(options_.cwd).get()));
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    const gchar* path = g_application_get_dbus_object_path(G_APPLICATION(app_));
    if (bus == nullptr || path == nullptr) {
        why = "no session bus";
        return HandOver::Gone;
    }
    // A call that waits for its answer, where the action group's activation
    // would send and forget: an instance that ends while a start hands over
    // has given its name back or is about to, and this start then takes it
    // instead of losing its arguments.
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameters, "v", parameter.get());
    helper::glib::Error error;
    const helper::glib::Variant reply(g_dbus_connection_call_sync(
        bus, app_id_.c_str(), path, "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", kHandoverAction, &parameters, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kHandoverTimeoutMs, nullptr, error.out()));
    if (!reply) {
        why = helper::glib::message_or(error);
        // An instance that is there but does not answer may still act on the
        // call later: trying again would hand the same commands over twice.
        return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? HandOver::NoAnswer : HandOver::Gone;
    }
    return HandOver::Taken;
}

void Shell::on_handover(GSimpleAction*, GVariant* parameter, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    helper::glib::Variant list;
    const gchar* cwd = nullptr;
    g_variant_get(parameter, "(@as&s)", list.out(), &cwd);
    std::vector<std::string> argv;
    gsize n = 0;
    // The array of pointers is ours; the strings stay the variant's.
    const helper::glib::Memory items(g_variant_get_strv(list.get(), &n));
    for (gsize i = 0; i < n; ++i) argv.emplace_back(static_cast<const gchar* const*>(items.get())[i]);
    on_second_instance(*shell, argv, cwd ? cwd : "", std::cout);
}

int Shell::run() {
    // The windows' class (WM_CLASS on X11) is the application id, whatever
    // the program file is called: the desktop entry names it as its
    // StartupWMClass, so the dock groups the window with its launcher.
    // Wayland's app id is the application's own id already.
    // GTK's start-up sets the class from the name, capitalised: the class
    // is set again once it has run.
    g_set_prgname(app_id_.c_str());
    g_set_application_name("Tavrelo");

    // The guard comes first; the hand-over action is what a later start calls.
    create_application();

    // The managed state and the handlers.
    runtime_ = new helper::task::Runtime();
    helper::task::set_current_runtime(runtime_);
    handle_ = new AppHandle(sink_, runtime_);
    handle_->manage(state_);
    set_app_handle(handle_);
    sink_->attach(&channel_);

    // The context, on its own thread with a large stack.
    context_.emplace(spawn_context_thread(embedded_asset_table()));

    // The build: a later start hands its arguments over here and ends. The
    // running instance may be ending meanwhile: its name is free again once
    // the bus has seen it go, and the start tries again to be the one.
    for (int attempt = 1;; ++attempt) {
        helper::glib::Error error;
        std::string why;
        if (!g_application_register(G_APPLICATION(app_), nullptr, error.out())) {
            why = helper::glib::message_or(error);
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
        { const helper::glib::Object<GtkApplication> refused(std::exchange(app_, nullptr)); }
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
    if (shell->main_window_) {
        gtk_window_present(shell->main_window_->window());
        return;
    }
    shell->create_main_window();
    std::string error = setup_app(*shell->handle_, *shell->context_, shell->app_, shell->main_window_->window());
    if (!error.empty()) log::panic("Failed to setup app: " + error);
}

void Shell::create_main_window() {
    main_window_ = std::make_unique<MainWindow>(MainWindowHost{*context_, options_, app_, *handle_, channel_});
    plugins_.emplace(PluginHost{*context_, *handle_, channel_, *runtime_, main_window_->window(), program_path_,
                                [this](int code, bool restart) {
                                    restart_ = restart;
                                    exit(code);
                                }});
    bridge_.emplace(*handle_, channel_, *plugins_);
    main_window_->load_page(*bridge_);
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

std::string single_instance_id() {
    const char* flatpak = std::getenv("FLATPAK_ID");
    if (valid_app_id(flatpak)) return flatpak;
    return std::string(helper::files::kAppIdentifier);
}

int run_shell(state::AppState state, ShellOptions options) {
    // The shell lives as long as the process.
    auto* shell = new Shell(std::move(state), std::move(options));
    platform::window::install_window_control(new GtkWindowControl(*shell));
    return shell->run();
}

}  // namespace tavrelo::shell
