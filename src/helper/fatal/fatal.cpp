#include "helper/fatal/fatal.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "helper/log/log.hpp"

namespace tavrelo::helper::fatal {

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::helper::fatal";
}

namespace {

// GTK is loaded only when a dialog must be shown: programs without a window
// (the command driver) then start without mapping the GUI libraries, and the
// player, which has GTK loaded already, gets the same library back.
struct GtkDialogCalls {
    gboolean (*init_check)(int*, char***);
    GtkWidget* (*message_dialog_new)(GtkWindow*, GtkDialogFlags, GtkMessageType, GtkButtonsType, const gchar*, ...);
    void (*window_set_title)(GtkWindow*, const gchar*);
    void (*dialog_set_default_response)(GtkDialog*, gint);
    void (*window_set_keep_above)(GtkWindow*, gboolean);
    void (*window_set_position)(GtkWindow*, GtkWindowPosition);
    void (*window_present)(GtkWindow*);
    gint (*dialog_run)(GtkDialog*);
    void (*widget_destroy)(GtkWidget*);
    gboolean (*events_pending)();
    gboolean (*main_iteration)();
};

template <typename F>
bool bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    return slot != nullptr;
}

std::optional<GtkDialogCalls> load_gtk() {
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) return std::nullopt;
    GtkDialogCalls calls{};
    bool ok = bind(library, "gtk_init_check", calls.init_check) &&
              bind(library, "gtk_message_dialog_new", calls.message_dialog_new) &&
              bind(library, "gtk_window_set_title", calls.window_set_title) &&
              bind(library, "gtk_dialog_set_default_response", calls.dialog_set_default_response) &&
              bind(library, "gtk_window_set_keep_above", calls.window_set_keep_above) &&
              bind(library, "gtk_window_set_position", calls.window_set_position) &&
              bind(library, "gtk_window_present", calls.window_present) &&
              bind(library, "gtk_dialog_run", calls.dialog_run) &&
              bind(library, "gtk_widget_destroy", calls.widget_destroy) &&
              bind(library, "gtk_events_pending", calls.events_pending) &&
              bind(library, "gtk_main_iteration", calls.main_iteration);
    if (!ok) return std::nullopt;
    return calls;
}

}  // namespace

void show_fatal_dialog(std::string_view title, std::string_view message) {
    std::optional<GtkDialogCalls> gtk = load_gtk();
    if (!gtk || !gtk->init_check(nullptr, nullptr)) return;
    std::string text(message);
    std::string caption(title);
    // "%s": the message is shown as it stands, never read as a format or as markup.
    GtkWidget* dialog =
        gtk->message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    // Plain casts: the checked GTK_WINDOW() casts would link GTK's type functions.
    auto* window = reinterpret_cast<GtkWindow*>(dialog);
    gtk->window_set_title(window, caption.c_str());
    gtk->dialog_set_default_response(reinterpret_cast<GtkDialog*>(dialog), GTK_RESPONSE_OK);
    gtk->window_set_keep_above(window, TRUE);
    gtk->window_set_position(window, GTK_WIN_POS_CENTER);
    gtk->window_present(window);
    gtk->dialog_run(reinterpret_cast<GtkDialog*>(dialog));
    gtk->widget_destroy(dialog);
    while (gtk->events_pending()) gtk->main_iteration();
}

void fatal_exit(std::string_view title, std::string_view message) {
    LOG_ERROR(kTarget, "{} — {}", title, message);
    std::string text = "\n" + std::string(title) + "\n" + std::string(message) + "\n\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    show_fatal_dialog(title, message);
    // No exit handlers and no static destructors: the task runtime's threads
    // are still running and must not see the process's globals torn down.
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace tavrelo::helper::fatal
