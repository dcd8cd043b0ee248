#pragma once
// Which files the page may have read by path: regular files whose real path
// (symbolic links and ".." resolved) lies in one of the allowed folders,
// themselves resolved. Only an absolute path names a file, so neither a
// link nor a traversal nor the process's working folder leads out.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::helper::files {

// The refusal of a path outside the scope; the text is French.
class ReadScopeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The real path of `path` when it is absolute, free of NUL, names a regular
// file and lies in the real path of one of `roots`; none otherwise.
std::optional<std::filesystem::path> find_scoped_file(std::string_view path,
                                                      const std::vector<std::filesystem::path>& roots);

// The same, throwing ReadScopeError "Lecture refusée : <path> (…)" with the
// reason: a relative path, a missing file, no regular file, or outside the
// data folder and the libraries' folders. With `chosen`, a file the user
// chose in a dialog of this run is let through too.
std::filesystem::path require_scoped_file(std::string_view path, const std::vector<std::filesystem::path>& roots,
                                          bool chosen = false);

// Records a path the listener chose in a file dialog of this run (an open,
// save or folder dialog) or dropped on the window: the page may then name
// it, for reading (a cover picked anywhere), writing (a save dialog's
// target) or adding to a library, though it lies outside every root. Its
// real path is kept (the folder's, for a file a save dialog will create);
// a relative path, one holding a NUL, or one whose folder is missing
// records nothing. A picked folder also covers, for reading, what lies
// under it (the files of a folder opened in the player).
void grant_chosen_file(const std::string& path);

// Whether `real` (a resolved path) is itself a path the listener chose or
// dropped in this run.
bool chosen_path_granted_exactly(const std::filesystem::path& real);

// Whether `real` is a path the listener chose or dropped, or lies under a
// folder they chose or dropped.
bool chosen_file_granted(const std::filesystem::path& real);

// The resolved form of `path` for a scope test, the target of every link
// on the way resolved, a missing tail taken as it is written with "." and
// ".." folded: none for a relative path, an empty one or one holding a NUL.
std::optional<std::filesystem::path> resolved_for_scope(std::string_view path);

// Whether `real` lies under the real path of one of `roots`.
bool lies_under_roots(const std::filesystem::path& real, const std::vector<std::filesystem::path>& roots);

// Whether `bytes` start like a picture the decoders take: JPEG, PNG, WebP,
// GIF or BMP.
bool has_picture_signature(const void* bytes, std::size_t size) noexcept;

// The media type those first bytes say ("image/jpeg", "image/png",
// "image/webp", "image/gif", "image/bmp"); empty for anything else.
std::string_view picture_media_type(const void* bytes, std::size_t size) noexcept;

}  // namespace tavrelo::helper::files
