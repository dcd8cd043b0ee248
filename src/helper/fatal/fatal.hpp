#pragma once
// The fatal start-up message: when the database cannot be prepared the
// program cannot work at all, so it says why (log, standard error and a
// blocking dialog when a display exists) and ends with exit code 1.

#include <string>
#include <string_view>

namespace tavrelo::helper::fatal {

// The caption the start-up sequence gives the dialog.
inline constexpr std::string_view kStartupFailureTitle = "Tavrelo — impossible de démarrer";

// Logs "title — message" at error level, writes the same to standard error,
// shows the dialog and ends the process with exit code 1. Runs no clean-up:
// at that point of the start-up nothing holds data that needs saving.
[[noreturn]] void fatal_exit(std::string_view title, std::string_view message);

// A blocking GTK error dialog with one OK button, no owner window. Returns
// when the user closes it, or at once when no display can be opened. Must
// run before the window shell initialises GTK on another thread.
void show_fatal_dialog(std::string_view title, std::string_view message);

}  // namespace tavrelo::helper::fatal
