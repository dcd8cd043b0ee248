/*
 * Moves one file without replacing another, and answers small questions about paths. move_file
 * tries rename_no_replace first; only when the two names lie on different file systems does
 * move_across copy the bytes to a temporary beside the destination, which rename_no_replace then
 * puts in place. The source is deleted last, so a failure before that leaves it where it was.
 * Errors travel as std::error_code values made from errno, which has to be read before another
 * call can change it.
 */
#include "platform/files/file_move.hpp"
#include "platform/files/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace tavrelo::platform::files {

namespace fs = std::filesystem;

namespace {

// The value is built before the caller's locals are destroyed, so a descriptor closed on the way
// out cannot alter the code.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Renames without ever replacing: renameat2(RENAME_NOREPLACE), or on a
// file system that refuses the flag, a hard link then the unlink of the
// old name (link fails on an existing name too).
std::error_code rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int first = errno;
    // These three mean that the flag is refused. Any other error is the real answer, among them
    // EEXIST for a taken name and EXDEV, which move_file waits for.
    if (first != EINVAL && first != ENOSYS && first != ENOTSUP) return {first, std::generic_category()};
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int link_error = errno;
        // No hard links there either: report the refusal of the flag.
        if (link_error == EPERM || link_error == ENOTSUP) return {first, std::generic_category()};
        return {link_error, std::generic_category()};
    }
    if (::unlink(from.c_str()) != 0) {
        // Read before the undo below, whose own unlink could overwrite errno. Removing the new
        // name brings back the state before the link, with the file under its old name alone.
        const auto ec = last_error();
        ::unlink(to.c_str());
        return ec;
    }
    return {};
}

// Flushing a file does not cover its entry in the folder; without this a crash could lose the new
// name after the source was deleted.
std::error_code sync_folder_of(const std::string& path) {
    const auto parent = fs::path(path).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return last_error();
    if (::fsync(dir.get()) != 0) return last_error();
    return {};
}

// Copies `in` into the new file `out` (copy_file_range, read/write where the
// kernel cannot), flushed; answers the bytes written.
std::error_code copy_flushed(int in, int out, std::uint64_t& copied) {
    copied = 0;
    bool ranged = true;
    for (;;) {
        if (ranged) {
            // Null offsets make both descriptors' own positions advance, and the read/write path
            // relies on those positions too.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0);
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            // Falling back is allowed only before the first byte. Once some were copied, the
            // kernel has shown that it can do this pair of files, and an error is a real failure.
            if (copied != 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
                return last_error();
            ranged = false;
        }
        char buffer[1 << 16];
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        // A write may take less than it was given: of 65536 bytes read it may take 40000, and the
        // next call then offers the other 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return last_error();
            }
            done += w;
            copied += static_cast<std::uint64_t>(w);
        }
    }
    if (::fsync(out) != 0) return last_error();
    return {};
}

// A new, exclusive temporary beside `to`; answers its name.
int open_temporary_beside(const std::string& to, std::string& name) {
    // Being in the destination's folder keeps the last rename within one file system. For
    // "/m/a.flac" and process 812 the first try is "/m/.a.flac.tavrelo-move-812-0"; a taken name
    // moves on to the next number, and any other error goes back at once as -1 with errno set.
    const fs::path target(to);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = (target.parent_path() / ("." + target.filename().string() + ".tavrelo-move-" +
                                        std::to_string(::getpid()) + "-" + std::to_string(attempt)))
                   .string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    // The caller reads errno after a -1, so it is set here for the case of a hundred taken names.
    errno = EEXIST;
    return -1;
}

// Across file systems: copy into a temporary beside the target, flush, check
// the size, put it in place without replacing, and only then delete the
// source. `rename_error` is answered when the copy comes out short.
std::error_code move_across(const std::string& from, const std::string& to, std::error_code rename_error) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return last_error();
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return last_error();
    if (!S_ISREG(source.st_mode)) return {EINVAL, std::generic_category()};
    std::string temporary;
    UniqueFd out(open_temporary_beside(to, temporary));
    if (out.get() < 0) return last_error();
    std::uint64_t copied = 0;
    // From here on errors gather in `ec` instead of returning, so that one place below removes the
    // temporary.
    std::error_code ec = copy_flushed(in.get(), out.get(), copied);
    // A move keeps the file's times: the journal and the library compare them.
    if (!ec) {
        // Set after the last write, which would change the modification time again.
        const timespec times[2] = {source.st_atim, source.st_mtim};
        if (::futimens(out.get(), times) != 0) ec = last_error();
    }
    if (!ec && out.close() != 0) ec = last_error();
    // The size is asked again by name, after the copy: if 1000 bytes were copied and the source
    // has 1200 by now, the move is given up.
    if (!ec && ::stat(from.c_str(), &source) != 0) ec = last_error();
    if (!ec && copied != static_cast<std::uint64_t>(source.st_size)) ec = rename_error;
    if (!ec) ec = rename_no_replace(temporary, to);
    if (ec) {
        ::unlink(temporary.c_str());
        return ec;
    }
    // If this flush or the unlink after it fails, the error is returned with the file in both
    // places.
    if (auto sync = sync_folder_of(to)) return sync;
    if (::unlink(from.c_str()) != 0) return last_error();
    return {};
}

}  // namespace

std::optional<std::int64_t> file_modified_unix_secs(const std::string& path) {
    struct statx info {};
    // A file system may answer without a modification time, so the mask is checked as well as the
    // result.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME, &info) != 0 || !(info.stx_mask & STATX_MTIME))
        return std::nullopt;
    // Nanoseconds count upward from tv_sec, so half a second before 1970 has tv_sec -1 and is
    // refused too.
    if (info.stx_mtime.tv_sec < 0) return std::nullopt;
    return info.stx_mtime.tv_sec;
}

std::string path_parent_text(std::string_view path) {
    const auto at = path.rfind('/');
    // "/m/a.flac" gives "/m"; "/a.flac" and "a.flac" both give an empty text.
    if (at == std::string_view::npos || at == 0) return {};
    return std::string(path.substr(0, at));
}

// Takes a name, not a path: "a.b.flac" gives "a.b", but "x.y/z" would be cut to "x".
std::string strip_extension(std::string_view name) {
    const auto at = name.rfind('.');
    if (at == std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, at));
}

// For comparing, not for opening: "/m/x//" becomes "/m/x", but "/" becomes empty.
std::string path_compare_key(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

bool same_path(std::string_view a, std::string_view b) { return path_compare_key(a) == path_compare_key(b); }

std::error_code move_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    // Folders made here stay even when the move then fails.
    if (const auto parent = fs::path(to).parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return ec;
    }
    const std::error_code rename_error = rename_no_replace(from, to);
    if (!rename_error || rename_error.value() != EXDEV) return rename_error;
    return move_across(from, to, rename_error);
}

bool is_regular_file_no_follow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace tavrelo::platform::files
