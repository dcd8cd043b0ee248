#pragma once
// The window-state persistence: the size, position, maximised and
// full-screen state of each window, kept in ".window-state.json" in the
// application-data folder, applied when a window is created and saved at
// exit and whenever the geometry rules ask for it. Visibility and
// decorations are kept in the file but never updated.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::core::window_geometry {

struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

inline constexpr std::string_view kStateFileName = ".window-state.json";

// The file's text: pretty-printed, one member per window label, the members
// of each in the order above.
std::string write_state_file(const std::map<std::string, WindowState>& windows);
// None for a file that is not such an object (a corrupt file counts as none:
// the windows get their defaults and the next save rewrites it). Windows
// whose record is incomplete or out of range are left out.
std::optional<std::map<std::string, WindowState>> read_state_file(std::string_view text);

// The records of the windows and their file. Safe from any thread; saves are
// serialised by its lock.
class WindowStateStore {
public:
    explicit WindowStateStore(std::filesystem::path file);

    // Reads the file; a missing or corrupt one leaves no records.
    void load();
    std::optional<WindowState> get(const std::string& label) const;
    // The window's current geometry, as the shell reads it (main thread).
    void update(const std::string& label, const WindowState& state);
    // Rewrites the file from the records; answers the error text, empty on success.
    std::string save() const;
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable std::mutex save_mutex_;
    std::map<std::string, WindowState> windows_;
};

}  // namespace tavrelo::core::window_geometry
