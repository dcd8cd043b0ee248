#pragma once
// Where the application keeps its per-user data: the database, the logs
// and the caches all live in one folder named after the identifier.

#include <filesystem>
#include <string_view>

namespace tavrelo::helper::files {

// The fixed reverse-domain identifier of the application.
inline constexpr std::string_view kAppIdentifier = "io.tavrelo.desktop-player";

// $XDG_DATA_HOME when set and absolute, else ~/.local/share, else ".".
std::filesystem::path data_base_dir();

// data_base_dir() / kAppIdentifier (not created).
std::filesystem::path app_data_dir();

}  // namespace tavrelo::helper::files
