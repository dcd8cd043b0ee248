#pragma once
// Replacing a file by a complete new one written beside it: the new bytes go
// to "<name>.tavrelo-tmp" in the target's folder (created exclusively, never
// through a link, mode 0600 until the target's own mode is set), are forced
// to disk, take the target's mode, owner and extended attributes, and only
// then are renamed over the target; the folder is flushed last. Until that
// rename the target is untouched, and every failure removes the temporary
// file. A link given as target is followed: the real file is replaced.
// Blocking.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <cstring>
#include <system_error>
#include <vector>

namespace tavrelo::platform::files {

inline constexpr std::string_view kTempSuffix = ".tavrelo-tmp";
inline constexpr std::string_view kLockedFileText =
    "le fichier est ouvert par une autre application, ou protégé en écriture. Sur un partage réseau, une lecture en "
    "cours suffit à empêcher son remplacement.";
inline constexpr int kRenameAttempts = 5;

// A failed file operation; what() is the text the user reads (the system's
// own text, or one of the texts above).
class FileError : public std::runtime_error {
public:
    FileError(std::error_code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    explicit FileError(int error) : FileError(std::error_code(error, std::generic_category()), std::strerror(error)) {}
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// "<folder>/<name>.tavrelo-tmp". Throws FileError (invalid argument) with
// "chemin sans dossier parent" or "chemin sans nom de fichier".
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

// Renames `temp` over `target`, up to five attempts 40, 80, 160 and 320 ms
// apart. A last failure of access (EACCES, EPERM: an immutable file, a
// folder that refuses) gives kLockedFileText; any other the system's text.
void replace_with_retries(const std::filesystem::path& temp, const std::filesystem::path& target);

// Writes the new content of `target` through `produce`, which receives the
// open temporary file and writes it whole from its start (throwing
// FileError, or any exception, to give up), then replaces the target as
// described above. Throws FileError.
void write_atomically(const std::filesystem::path& target, const std::function<void(int fd)>& produce);

// Helpers for producers: all of `bytes`; `length` bytes of `source` from
// `offset` (fewer when the source ends first). Both retry interrupted calls
// and throw FileError.
void write_all(int fd, std::span<const std::uint8_t> bytes);
void copy_range(int source, std::uint64_t offset, std::uint64_t length, int fd);

// Writes `bytes` at `offset` of the existing file (no creation, no
// truncation) and forces them to disk. Throws FileError.
void write_at(const std::filesystem::path& file, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// A file open for reading, closed with the object.
class ReadOnlyFile {
public:
    // Throws FileError.
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int fd() const noexcept { return fd_; }
    // The length the file system reports now.
    std::uint64_t size() const;
    // Up to `length` bytes from `offset`: fewer only where the file ends.
    std::vector<std::uint8_t> read_at(std::uint64_t offset, std::size_t length) const;

private:
    int fd_ = -1;
};

// Test seam: the next `count` rename attempts fail with `error` instead of
// renaming.
void fail_next_renames(int count, int error);

}  // namespace tavrelo::platform::files
