#pragma once
// What commands may ask of the main window. Main thread only (synchronous
// commands run there).

#include <optional>

namespace tavrelo::platform::shell {

// Compact mode's window size. On Linux the page hands the size to the back
// end instead of sizing the window itself: both values resize the window and
// let it be that small; both null give the window its normal sizing back.
// Does nothing before the main window exists.
void apply_compact_window_size(std::optional<int> width, std::optional<int> height);

}  // namespace tavrelo::platform::shell
