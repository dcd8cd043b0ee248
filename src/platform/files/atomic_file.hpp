#pragma once
// Whole-file replacement: the bytes go to a temporary file of a unique name
// beside the target, which is then renamed over it. A reader sees the old
// file or the new one, never a half-written one, also after a crash and
// when two writers race.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace tavrelo::platform::files {

// Throws std::system_error with the system's error on failure; the
// temporary file is removed then. The bytes are written to a file without
// a name where the file system has them (O_TMPFILE), linked as
// "<target>.<pid>-<n>.part" only once whole: a process killed while writing
// leaves nothing beside the target.
void replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Removes the temporary files "<target>.<pid>-<n>.part" beside `target` of
// writers that no longer run (a process killed between naming and renaming
// its file, or on a file system without unnamed files); answers how many.
// Errors are ignored: a file left is tried again next time.
std::size_t remove_stale_parts(const std::filesystem::path& target);

namespace testing {
// Called once the bytes are written, before the file is named; null: none.
void set_written_hook(void (*hook)());
}  // namespace testing

}  // namespace tavrelo::platform::files
