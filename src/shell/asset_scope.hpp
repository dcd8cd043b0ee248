#pragma once
// Local files the page may load (cover images and thumbnails the back end
// keeps, pictures in the libraries): regular files whose content starts
// like a picture, below the program's data folder or a library's folder.
// A path is resolved first — symbolic links and ".." included — and only
// the real path is checked against the real folders, so neither a link nor
// a traversal leads out.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrelo::shell {

// The program's data folder, then the folders of the libraries of the
// running program's catalogue (none before it is open or when it fails).
std::vector<std::filesystem::path> default_file_scope();

// The real path of the file a request names, when it is a regular file
// inside one of `roots` whose first bytes are a JPEG, PNG, WebP, GIF or BMP
// signature. `request_path` is the URL's path, percent-encoded, holding an
// absolute file path ("/home/me/.local/share/…/cover.jpg").
// None for anything else: a relative path, a bad escape, bytes that are not
// UTF-8 or a NUL, a missing file, a folder, a device, no picture, or a real
// path outside.
std::optional<std::filesystem::path> resolve_scoped_file(std::string_view request_path,
                                                         const std::vector<std::filesystem::path>& roots);

}  // namespace tavrelo::shell
