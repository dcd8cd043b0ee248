#include "platform/files/file_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace tavrelo::platform::files {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }
    // Closes now, so that a failing close (a late write error) is seen.
    std::error_code close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? std::error_code{} : last_error();
    }

private:
    int fd_;
};

// Copies `from` over `to`, flushed to disk with its folder entry; answers
// the bytes written.
std::error_code copy_flushed(const std::string& from, const std::string& to, std::uint64_t& copied) {
    copied = 0;
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return last_error();
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) return last_error();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return last_error();
            }
            done += w;
            copied += static_cast<std::uint64_t>(w);
        }
    }
    if (::fsync(out.get()) != 0) return last_error();
    if (auto ec = out.close()) return ec;
    const std::string folder = fs::path(to).parent_path().empty() ? "." : fs::path(to).parent_path().string();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return last_error();
    if (::fsync(dir.get()) != 0) return last_error();
    return {};
}

}  // namespace

std::optional<std::int64_t> file_modified_unix_secs(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME, &info) != 0 || !(info.stx_mask & STATX_MTIME))
        return std::nullopt;
    if (info.stx_mtime.tv_sec < 0) return std::nullopt;
    return info.stx_mtime.tv_sec;
}

std::string path_parent_text(std::string_view path) {
    const auto at = path.rfind('/');
    if (at == std::string_view::npos || at == 0) return {};
    return std::string(path.substr(0, at));
}

std::string strip_extension(std::string_view name) {
    const auto at = name.rfind('.');
    if (at == std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, at));
}

std::string path_compare_key(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

bool same_path(std::string_view a, std::string_view b) { return path_compare_key(a) == path_compare_key(b); }

std::error_code move_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (const auto parent = fs::path(to).parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return ec;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    const std::error_code rename_error = last_error();
    if (rename_error.value() != EXDEV) return rename_error;

    std::uint64_t copied = 0;
    if (auto copy_error = copy_flushed(from, to, copied)) {
        ::unlink(to.c_str());
        return copy_error;
    }
    struct stat source {};
    if (::stat(from.c_str(), &source) != 0) return last_error();
    if (copied == static_cast<std::uint64_t>(source.st_size)) {
        if (::unlink(from.c_str()) != 0) return last_error();
        return {};
    }
    ::unlink(to.c_str());
    return rename_error;
}

}  // namespace tavrelo::platform::files
