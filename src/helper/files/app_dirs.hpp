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

// Makes `dir` (app_data_dir() by default) private to the user: created
// 0700 when missing (its parents as usual), and the group's and others'
// bits taken off the folder, each file and folder directly in it and the
// files of its "logs" folder (so tavrelo.db, its WAL and SHM, the log, the
// caches' folders become 0600 / 0700). Bits are only ever removed. Never
// fails: a folder that cannot be made or changed is left to the opens that
// follow.
void make_data_dir_private(const std::filesystem::path& dir);
void make_data_dir_private();

}  // namespace tavrelo::helper::files
