#pragma once
// Where episode files live: the podcasts folder of the application data.

#include <filesystem>
#include <string>

namespace tavrelo::core::podcast {

// The application data folder / "podcasts" (not created).
std::filesystem::path podcasts_dir();

// True when `path` lies under the podcasts folder, compared by whole path
// components (".../podcasts-old/x" is not inside). Never fails.
bool is_in_podcasts_dir(const std::string& path) noexcept;

// True when `path` lies under `folder`, compared by whole components.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& folder) noexcept;

}  // namespace tavrelo::core::podcast
