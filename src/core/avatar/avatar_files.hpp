#pragma once
// The avatars folder and the removal of a profile's stored avatar. Only a
// file that lies in the avatars folder is ever removed: a profile may hold
// the path of a picture chosen elsewhere, which stays the user's.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrelo::core::avatar {

// The application data folder joined with "avatars" (not created).
std::filesystem::path avatars_dir();

// Whether `path`, compared component by component, lies below `folder`.
// A path holding a ".." component never does.
bool lies_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Removes `path` when it lies in the avatars folder, both as written and once
// its symbolic links are resolved; every failure (missing file, access
// refused) is ignored. A short file-system call.
void delete_avatar_file(const std::optional<std::string>& path) noexcept;

}  // namespace tavrelo::core::avatar
