#pragma once
// Whole-file replacement: the bytes go to a temporary file of a unique name
// beside the target, which is then renamed over it. A reader sees the old
// file or the new one, never a half-written one, also after a crash and
// when two writers race.

#include <cstdint>
#include <filesystem>
#include <span>

namespace tavrelo::platform::files {

// Throws std::system_error with the system's error on failure; the
// temporary file is removed then.
void replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace tavrelo::platform::files
