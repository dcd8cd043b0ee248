#pragma once
// The audio files under a folder: a depth-first walk that lists a folder's
// audio files before its subfolders, reads every folder once however many
// links lead to it, and reports the folders it could not read. Blocking:
// run it on the blocking pool.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::helper::files {

inline constexpr std::string_view kReaderLogTarget = "tavrelo_lib::helper::files::reader";

// Called with the number of files found so far; answers false to stop.
using ListingProgress = std::function<bool(std::size_t found)>;

// Appends to `files` the audio files under `root` (each path is `root`
// with the names below it joined by "/", links not resolved) and to
// `unreadable` the folders that failed to open or to be read to the end.
// Calls `progress` after each file found and once at the end. Answers false
// when `progress` stopped the walk after a file, else the answer of the
// final call. With `leftovers`, the files named like the temporary file of
// a rewrite ("<name>.tavrelo-tmp", never listed as audio) go there.
bool list_audio_files(const std::string& root, std::vector<std::string>& files,
                      std::vector<std::string>& unreadable, const ListingProgress& progress,
                      std::vector<std::string>* leftovers = nullptr);

// Whether a file name ends in one of the audio extensions (ASCII case
// ignored); a name whose only dot is its first character has none.
bool has_audio_extension(std::string_view name) noexcept;

// Whether `path` lies under `folder` (or is it), compared component by
// component on "/": repeated and trailing separators change nothing, and
// /music2/a does not lie under /music.
bool path_lies_under(std::string_view path, std::string_view folder) noexcept;

// The next path component of `path` from `at` on, separators skipped; `at`
// moves past it. Empty at the end.
std::string_view next_component(std::string_view path, std::size_t& at) noexcept;

// The text after the last "/" of `path` (the whole path when it has none).
std::string_view last_path_component(std::string_view path) noexcept;

}  // namespace tavrelo::helper::files
