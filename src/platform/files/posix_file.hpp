#pragma once
// The file system calls of the rest of the program, in one place: a file
// opened comes back owned (and closed on exec), a status comes back as a
// value. On failure errno is left as the call set it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Reads `fd` from its position to its end, appending to `out`; interrupted
// reads are retried. 0, or the errno of the read that failed (what was read
// before it stays in `out`).
template <class Bytes>
int read_to_end(int fd, Bytes& out) noexcept {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        try {
            out.insert(out.end(), buffer, buffer + n);
        } catch (...) {
            return ENOMEM;
        }
    }
}

// Reads up to `n` bytes into `out`, fewer only at the end of the file or on
// an error (errno then set); answers how many were read.
inline std::size_t read_up_to(int fd, void* out, std::size_t n) noexcept {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, static_cast<char*>(out) + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Writes all `size` bytes of `data` to `fd`, retrying interrupted and
// short writes. 0, or the errno of the write that failed (EIO for a write
// that wrote nothing).
inline int write_fully(int fd, const void* data, std::size_t size) noexcept {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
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
