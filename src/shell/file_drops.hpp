#pragma once
// Files dragged from the desktop onto the window. The web view takes
// "text/uri-list" drags itself and tells the page, which imports audio files:
// "drag-enter" and "drag-over" with { position: { x, y } }, "drag-leave", and
// "drag-drop" with { paths: [local paths], position }. Other drags (text,
// images inside the page) stay the web view's own. Included only by the
// shell's own sources.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::shell {

inline constexpr const char* kDragEnterEvent = "drag-enter";
inline constexpr const char* kDragOverEvent = "drag-over";
inline constexpr const char* kDragLeaveEvent = "drag-leave";
inline constexpr const char* kDragDropEvent = "drag-drop";

// The local paths of a uri list; other schemes and undecodable entries are dropped.
std::vector<std::string> local_paths_of_uris(const char* const* uris);

// The same, each path recorded as the listener's pick
// (helper::files::grant_chosen_file): what a drop hands to the page.
std::vector<std::string> take_dropped_paths(const char* const* uris);

void connect_file_drops(AppHandle& app, GtkWidget* view);

}  // namespace tavrelo::shell
