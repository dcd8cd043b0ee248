#pragma once
// Moving one file safely, even across file systems, and the small path
// texts the rename batches plan with. Linux rules: "/" alone separates
// folders, and paths compare byte for byte (the file systems are
// case-sensitive) once trailing "/" are dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrelo::platform::files {

// The file's last modification time in whole seconds since 1970 (statx),
// rounded down; none for a missing file or a time before 1970.
std::optional<std::int64_t> file_modified_unix_secs(const std::string& path);

// The text before the last "/"; empty when there is none or it is the first
// character.
std::string path_parent_text(std::string_view path);

// The name before its last "."; the whole name without "."; empty for a
// name whose only "." comes first.
std::string strip_extension(std::string_view name);

// The path without its trailing "/" (case is kept: two spellings are two
// files here).
std::string path_compare_key(std::string_view path);
bool same_path(std::string_view a, std::string_view b);

// Moves `from` to `to`, creating `to`'s folders first, and never replaces
// anything at `to` (EEXIST). The rename is renameat2 with RENAME_NOREPLACE
// (a hard link and an unlink where the file system refuses the flag).
// Across file systems only (EXDEV) it copies into an exclusive temporary
// beside the target, flushes it, checks its size against the source, puts
// it in place without replacing and only then deletes the source; a short
// copy is removed and the rename error returned. Never leaves the source
// deleted without a complete, flushed copy. Answers the file-system error,
// empty on success. Blocking.
std::error_code move_file(const std::string& from, const std::string& to);

// Whether `path` itself (a link is not followed) is a regular file.
bool is_regular_file_no_follow(const std::string& path);

}  // namespace tavrelo::platform::files
