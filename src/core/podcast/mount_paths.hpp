#pragma once
// Finding which of several mount roots holds a given relative path.

#include <filesystem>
#include <optional>
#include <vector>

namespace tavrelo::core::podcast {

// The first of `candidates` (in their order) under which `relative` exists,
// file or folder, following links; none when no candidate holds it.
// Blocking: it reads the file system.
std::optional<std::filesystem::path> first_mount_with_path(const std::vector<std::filesystem::path>& candidates,
                                                           const std::filesystem::path& relative);

}  // namespace tavrelo::core::podcast
