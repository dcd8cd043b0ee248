#pragma once
// What commands may ask of the main window. The shell installs its window
// control once the window exists; without a shell (the command driver, tests
// of the command layer) there is none and the requests do nothing. Keeping
// commands on this interface keeps GTK out of every program but the player.

#include <optional>

namespace tavrelo::platform::window {

class WindowControl {
public:
    virtual ~WindowControl() = default;

    // Compact mode's window size. On Linux the page hands the size to the
    // back end instead of sizing the window itself: both values resize the
    // window and let it be that small; both null give the window its normal
    // sizing back. Main thread only.
    virtual void apply_compact_window_size(std::optional<int> width, std::optional<int> height) = 0;
};

// The installed control, or null. The shell installs it once and it lives as
// long as the process.
void install_window_control(WindowControl* control);
WindowControl* window_control();

}  // namespace tavrelo::platform::window
