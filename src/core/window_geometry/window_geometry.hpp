#pragma once
// When the window geometry is saved: once after a burst of moves or resizes,
// and when a window is asked to close; and how compact mode (the mini
// player, which the page drives by itself) keeps the normal geometry in the
// state file: nothing is saved while it is on, and an exit during compact
// mode puts back the file as it was when compact mode began.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::core::window_geometry {

inline constexpr std::chrono::milliseconds kSaveDelay{800};

// A window size in the window's own units (at a desktop scale of 2, one
// unit is two pixels of the screen).
struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};
// `wanted` cut to the screen's work area in the same units, so that neither
// the default size nor a saved one leaves the window larger than the screen
// (a default made for 1x is twice the screen at 2x). An area that is not
// known (zero or less) leaves the size as it is.
WindowSize fit_within(WindowSize wanted, WindowSize area) noexcept;

// The persistence layer as these rules use it: its save (answers the error
// text, empty on success) and its file. Set once by the shell.
struct Persistence {
    std::function<std::string()> save;
    std::filesystem::path state_file;
};
void set_persistence(Persistence persistence);

// Every resize and move; returns at once. The save runs `kSaveDelay` after
// the last call of a burst, on the task runtime.
void schedule_geometry_save(AppHandle& app);
// Saves now unless compact mode is on; a failure is logged.
void save_window_geometry(AppHandle& app);

// The command `set_compact_mode`: true before the page shrinks the window,
// false once it has put it back.
void set_compact_mode(bool active);
bool compact_mode_active() noexcept;

// The run-event callback: acts on the exit event only, after the
// persistence layer saved by itself.
void restore_geometry_snapshot(bool exit_event);

}  // namespace tavrelo::core::window_geometry
