#pragma once
// Where downloaded podcast episodes live: the "podcasts" folder of the
// application data folder. Files there belong to episodes, not to the
// library or the play history.

#include <filesystem>
#include <string_view>

namespace tavrelo::core::podcast {

// <application data folder>/podcasts (not created).
std::filesystem::path podcasts_dir();

// Whether `path` lies under podcasts_dir(), compared by whole components;
// false when the data folder cannot be determined. Never fails.
bool is_in_podcasts_dir(std::string_view path) noexcept;

}  // namespace tavrelo::core::podcast
