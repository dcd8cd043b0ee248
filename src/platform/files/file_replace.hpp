#pragma once
// Replacing a file by a complete new one written beside it: the new bytes go
// to "<name>.tavrelo-tmp" in the target's folder (created exclusively, never
// through a link, mode 0600 until the target's own mode is set), are forced
// to disk, take the target's mode, owner and extended attributes, and only
// then are renamed over the target; the folder is flushed last (inside a
// FolderFlushScope, once at the end of the run). Until that
// rename the target is untouched, and every failure removes the temporary
// file. A link given as target is followed: the real file is replaced.
// Blocking.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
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
inline constexpr std::string_view kChangedMeanwhileText =
    "le fichier a été modifié par une autre application pendant l'écriture ; il est laissé tel quel, réessayez.";
inline constexpr std::string_view kForeignTempText =
    "le nom du fichier temporaire est pris par un fichier qui n'est pas un reste de ce programme : ";
inline constexpr std::string_view kReadOnlyFolderText = "dossier en lecture seule : ";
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

// What tells that a file is still the one that was read: its device,
// inode, length and modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_seconds = 0;
    long mtime_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The folders a run of rewrites has left to flush. Inside a
// FolderFlushScope, write_atomically adds the target's folder here instead
// of flushing it at once, and flush() (or the destructor) flushes each
// folder once. Each file's new content is on disk before its rename either
// way: until its folder is flushed a crash may bring back the old file,
// never a broken one. Safe to share between threads.
class DeferredFolderFlushes {
public:
    DeferredFolderFlushes() = default;
    DeferredFolderFlushes(const DeferredFolderFlushes&) = delete;
    DeferredFolderFlushes& operator=(const DeferredFolderFlushes&) = delete;
    ~DeferredFolderFlushes() { flush(); }

    void add(const std::filesystem::path& folder);
    // Flushes every folder added since the last call. Never throws.
    void flush() noexcept;

private:
    std::mutex mutex_;
    std::set<std::filesystem::path> folders_;
};

// While alive, the rewrites of the calling thread leave their folder's
// flush to `flushes`.
class FolderFlushScope {
public:
    explicit FolderFlushScope(DeferredFolderFlushes& flushes) noexcept;
    ~FolderFlushScope();
    FolderFlushScope(const FolderFlushScope&) = delete;
    FolderFlushScope& operator=(const FolderFlushScope&) = delete;

private:
    DeferredFolderFlushes* previous_;
};

// Renames `temp` over `target`, up to five attempts 40, 80, 160 and 320 ms
// apart. A last failure of access (EACCES, EPERM: an immutable file, a
// folder that refuses) gives kLockedFileText; any other the system's text.
void replace_with_retries(const std::filesystem::path& temp, const std::filesystem::path& target);

// Writes the new content of `target` through `produce`, which receives the
// open temporary file and writes it whole from its start (throwing
// FileError, or any exception, to give up), then replaces the target as
// described above. With `copied` (the identity of the file the new content
// was made from), the target is looked at again just before the rename: a
// file another program replaced, appended to, truncated or turned into a
// link meanwhile is left as it is, the temporary file removed, and
// FileError(kChangedMeanwhileText) thrown. A leftover temporary file of this
// process's user is removed first; anything else under that name is left
// and refused (kForeignTempText). Throws FileError.
void write_atomically(const std::filesystem::path& target, const std::function<void(int fd)>& produce,
                      const FileIdentity* copied = nullptr);

// Helpers for producers: all of `bytes`; exactly `length` bytes of `source`
// from `offset` (a source that ends first has changed since it was read:
// FileError(kChangedMeanwhileText)). Both retry interrupted calls and throw
// FileError.
void write_all(int fd, std::span<const std::uint8_t> bytes);
void copy_range(int source, std::uint64_t offset, std::uint64_t length, int fd);

// Bytes to store at an offset of an existing file.
struct PlacedBytes {
    std::uint64_t offset = 0;
    std::span<const std::uint8_t> bytes;
};

// Writes every piece, in order, into the existing file (no creation, no
// truncation) and forces them to disk. With `expected`, the open file must
// still be that one (else FileError(kChangedMeanwhileText), nothing
// written). Throws FileError.
void write_at(const std::filesystem::path& file, std::span<const PlacedBytes> pieces,
              const FileIdentity* expected = nullptr);
void write_at(const std::filesystem::path& file, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// A file open for reading, closed with the object (a large file a rename
// replaced meanwhile by a thread of its own: freeing its blocks takes time).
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
    // The file as it was when opened.
    const FileIdentity& identity() const noexcept { return identity_; }
    // Up to `length` bytes from `offset`: fewer only where the file ends.
    std::vector<std::uint8_t> read_at(std::uint64_t offset, std::size_t length) const;

private:
    int fd_ = -1;
    FileIdentity identity_;
};

// Test seam: the next `count` rename attempts fail with `error` instead of
// renaming.
void fail_next_renames(int count, int error);

// Test seam: runs with the target's path once a rewrite's new content is on
// disk, just before the target is checked and replaced, and before an
// in-place write checks and writes; another program's change made there is
// what the checks must catch. Empty: none.
void set_before_replace_hook(std::function<void(const std::filesystem::path& target)> hook);

// Test seam: runs with the step's name just before each call of a write
// that changes the disk ("remove-stale", "create", "write", "copy",
// "attributes", "fsync", "rename", "sync-folder", "open", "pwrite",
// "fdatasync"), so a test may kill its process between any two of them.
// Null: none.
void set_disk_step_hook(void (*hook)(std::string_view step));

}  // namespace tavrelo::platform::files
