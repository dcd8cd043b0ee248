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

// Records a file the user chose in a file dialog of this run: the page may
// then have that file read (a cover picked anywhere) though it lies outside
// every root. Its real path is kept; a missing file records nothing.
void grant_chosen_file(const std::string& path);

// Whether `real` (a resolved path) is a file the user chose in this run.
bool chosen_file_granted(const std::filesystem::path& real);

// Whether `bytes` start like a picture the decoders take: JPEG, PNG, WebP,
// GIF or BMP.
bool has_picture_signature(const void* bytes, std::size_t size) noexcept;

}  // namespace tavrelo::helper::files
