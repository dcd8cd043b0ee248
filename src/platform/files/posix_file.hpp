#pragma once
// The file system calls of the rest of the program, in one place: a file
// opened comes back owned (and closed on exec), a status comes back as a
// value. On failure errno is left as the call set it.

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "platform/files/unique_fd.hpp"

namespace tavrelo::platform::files {

// open(2) with O_CLOEXEC added; an invalid descriptor on failure.
inline UniqueFd open_file(const char* path, int flags, mode_t mode = 0) noexcept {
    return UniqueFd(::open(path, flags | O_CLOEXEC, mode));
}

// stat(2), lstat(2) and fstat(2): the status, none on failure.
inline std::optional<struct stat> file_status(const char* path) noexcept {
    struct stat st {};
    if (::stat(path, &st) != 0) return std::nullopt;
    return st;
}
inline std::optional<struct stat> link_status(const char* path) noexcept {
    struct stat st {};
    if (::lstat(path, &st) != 0) return std::nullopt;
    return st;
}
inline std::optional<struct stat> descriptor_status(int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return st;
}

// Asks the system to start writing `length` bytes from `offset` out to the
// disk without waiting for them, so that a later fsync finds less to write.
// Only a hint: where the system has no such call, nothing happens.
inline void start_writeback(int fd, off_t offset, off_t length) noexcept {
#if defined(__linux__)
    (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

}  // namespace tavrelo::platform::files
