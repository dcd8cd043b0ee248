#include "helper/fatal/fatal.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "helper/log/log.hpp"
#include "state.hpp"

namespace tavrelo::helper::fatal {

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::helper::fatal";
}

std::string report_database_failure(const state::DatabaseSetupError& error) {
    if (error.migration) {
        if (auto* missing = std::get_if<state::AppliedVersionMissing>(&*error.migration))
            return "La base de données a été mise à jour par une version plus récente de Tavrelo.\n\n"
                   "Cette version-ci ne connaît pas toutes ses modifications et refuse de l'ouvrir, "
                   "pour ne pas l'abîmer.\n\n"
                   "Installez la dernière version de Tavrelo.\n\n"
                   "Détail : migration " +
                   std::to_string(missing->version) + " absente de ce binaire.";
        if (auto* modified = std::get_if<state::AppliedMigrationModified>(&*error.migration))
            return "Une migration déjà appliquée a été modifiée depuis.\n\n"
                   "La base et cette version de Tavrelo ne décrivent plus le même schéma.\n\n"
                   "Détail : migration " +
                   std::to_string(modified->version) + ", empreinte différente.";
    }
    return "Impossible de préparer la base de données.\n\nDétail : " + error.message;
}

void show_fatal_dialog(std::string_view title, std::string_view message) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    std::string text(message);
    std::string caption(title);
    // "%s": the message is shown as it stands, never read as a format or as markup.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_present(GTK_WINDOW(dialog));
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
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
