#include "platform/files/file_replace.hpp"
#include "platform/files/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_name.hpp"

namespace tavrelo::platform::files {

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_failing_renames{0};
std::atomic<int> g_rename_error{0};

std::mutex g_replace_hook_mutex;
std::function<void(const fs::path&)> g_before_replace_hook;
std::atomic<void (*)(std::string_view)> g_disk_step_hook{nullptr};

void disk_step(std::string_view step) {
    if (auto* hook = g_disk_step_hook.load(std::memory_order_relaxed)) hook(step);
}

[[noreturn]] void fail_errno(int error) { throw FileError(error); }

[[noreturn]] void fail_changed_meanwhile() {
    throw FileError(std::make_error_code(std::errc::resource_unavailable_try_again), std::string(kChangedMeanwhileText));
}

FileIdentity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
            st.st_mtim.tv_nsec};
}

void run_before_replace_hook(const fs::path& target) {
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(g_replace_hook_mutex);
        hook = g_before_replace_hook;
    }
    if (hook) hook(target);
}

// The target itself (a link is not followed: a file turned into a link is
// another file) must still be the one the new content was made from.
void check_unchanged(const fs::path& target, const FileIdentity& copied) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || identity_of(st) != copied)
        fail_changed_meanwhile();
}

// The mode, owner and extended attributes of `from` given to the open `fd`.
// Each step may fail on its own (a file system without xattrs, an owner the
// process may not give away): the new file then keeps what it could get.
void carry_attributes(const fs::path& from, int fd) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return;
    disk_step("attributes");
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not root: at least the group, when the process belongs to it.
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
    (void)::fchmod(fd, st.st_mode & 07777);
    const ssize_t names_size = ::listxattr(from.c_str(), nullptr, 0);
    if (names_size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(names_size));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got <= 0) return;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        const ssize_t value_size = ::getxattr(from.c_str(), name, nullptr, 0);
        if (value_size < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(value_size));
        const ssize_t value_got = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (value_got < 0) continue;
        (void)::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(value_got), 0);
    }
}

thread_local DeferredFolderFlushes* t_deferred_flushes = nullptr;

fs::path folder_of(const fs::path& file) {
    fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

void flush_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    disk_step("sync-folder");
    (void)::fsync(fd);
    ::close(fd);
}

// Closing the last descriptor of a file a rename replaced frees the old
// file's blocks, which for a file of hundreds of megabytes keeps the file
// system busy for tens of milliseconds: a thread of its own closes those,
// so that the write is answered without that wait. Started on first use
// and never stopped (the process's exit closes what is left).
constexpr std::uint64_t kCloseLaterFrom = 16u << 20;

class LateCloser {
public:
    static LateCloser& instance() {
        static auto* closer = new LateCloser;  // outlives every static destructor
        return *closer;
    }
    void close_later(int fd) {
        {
            std::lock_guard lock(mutex_);
            fds_.push_back(fd);
        }
        wake_.notify_one();
    }

private:
    LateCloser() {
        std::thread([this] {
            platform::name_this_thread("late-close");
            for (;;) {
                int fd = -1;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [this] { return !fds_.empty(); });
                    fd = fds_.front();
                    fds_.pop_front();
                }
                ::close(fd);
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int> fds_;
};

int rename_once(const fs::path& from, const fs::path& to) {
    int pending = g_failing_renames.load();
    while (pending > 0) {
        if (g_failing_renames.compare_exchange_weak(pending, pending - 1)) return g_rename_error.load();
    }
    disk_step("rename");
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

fs::path temp_path_beside(const fs::path& target) {
    const auto invalid = std::make_error_code(std::errc::invalid_argument);
    if (!target.has_relative_path()) throw FileError(invalid, "chemin sans dossier parent");
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") throw FileError(invalid, "chemin sans nom de fichier");
    fs::path temp = target.parent_path() / name;
    temp += kTempSuffix;
    return temp;
}

void replace_with_retries(const fs::path& temp, const fs::path& target) {
    int error = 0;
    for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
        error = rename_once(temp, target);
        if (error == 0) return;
        if (attempt < kRenameAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(40 << (attempt - 1)));
    }
    if (error == EACCES || error == EPERM)
        throw FileError(std::make_error_code(std::errc::permission_denied), std::string(kLockedFileText));
    fail_errno(error);
}

void write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        disk_step("write");
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(errno);
        }
        if (n == 0) fail_errno(EIO);
        done += static_cast<std::size_t>(n);
    }
}

void copy_range(int source, std::uint64_t offset, std::uint64_t length, int fd) {
    // The kernel copies first (no trip through user memory, and a reflink
    // where the file system shares extents); across file systems or where
    // it is not supported, through a buffer.
    loff_t from = static_cast<loff_t>(offset);
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        disk_step("copy");
        const ssize_t n = ::copy_file_range(source, &from, fd, nullptr, want, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) break;
            fail_errno(errno);
        }
        if (n == 0) fail_changed_meanwhile();  // the source ended first: it was cut meanwhile
        length -= static_cast<std::uint64_t>(n);
    }
    offset = static_cast<std::uint64_t>(from);
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        const ssize_t n = ::pread(source, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(errno);
        }
        if (n == 0) fail_changed_meanwhile();
        write_all(fd, {buffer.data(), static_cast<std::size_t>(n)});
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
}

void write_atomically(const fs::path& given, const std::function<void(int fd)>& produce, const FileIdentity* copied) {
    // Through a link: the real file is replaced, the link stays a link.
    std::error_code ec;
    fs::path target = given;
    if (fs::is_symlink(given, ec)) {
        fs::path real = fs::canonical(given, ec);
        if (!ec) target = real;
    }
    const fs::path temp = temp_path_beside(target);
    // The copy is made beside the file: a folder that cannot take it is said
    // so in the listener's words. Its own rights decide, as for the file, and
    // not only what the system lets this process do (root may write any
    // folder).
    const auto read_only_folder = [&target] {
        return FileError(std::make_error_code(std::errc::read_only_file_system),
                         std::string(kReadOnlyFolderText) + target.parent_path().string());
    };
    struct stat folder {};
    if (::stat(target.parent_path().c_str(), &folder) == 0 && (folder.st_mode & 0222) == 0) throw read_only_folder();
    // A leftover of an interrupted write of ours goes; a file of another
    // user under that name is not ours to remove.
    struct stat left {};
    if (::lstat(temp.c_str(), &left) == 0) {
        if (left.st_uid != ::geteuid() || !(S_ISREG(left.st_mode) || S_ISLNK(left.st_mode)))
            throw FileError(std::make_error_code(std::errc::file_exists),
                            std::string(kForeignTempText) + temp.filename().string());
        disk_step("remove-stale");
        (void)::unlink(temp.c_str());
    }
    disk_step("create");
    UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) throw read_only_folder();
        fail_errno(errno);
    }
    try {
        produce(out.get());
        carry_attributes(target, out.get());
        disk_step("fsync");
        if (::fsync(out.get()) != 0) fail_errno(errno);
        if (out.close() != 0) fail_errno(errno);
        run_before_replace_hook(target);
        if (copied) check_unchanged(target, *copied);
        replace_with_retries(temp, target);
    } catch (...) {
        (void)::unlink(temp.c_str());
        throw;
    }
    if (t_deferred_flushes) t_deferred_flushes->add(folder_of(target));
    else flush_folder(folder_of(target));
}

void DeferredFolderFlushes::add(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(folder);
}

void DeferredFolderFlushes::flush() noexcept {
    std::set<fs::path> folders;
    {
        std::lock_guard lock(mutex_);
        folders.swap(folders_);
    }
    for (const auto& folder : folders) flush_folder(folder);
}

FolderFlushScope::FolderFlushScope(DeferredFolderFlushes& flushes) noexcept : previous_(t_deferred_flushes) {
    t_deferred_flushes = &flushes;
}

FolderFlushScope::~FolderFlushScope() { t_deferred_flushes = previous_; }

void write_at(const fs::path& file, std::span<const PlacedBytes> pieces, const FileIdentity* expected) {
    run_before_replace_hook(file);
    disk_step("open");
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) fail_errno(errno);
    struct stat st {};
    if (expected) {
        if (::fstat(fd.get(), &st) != 0) fail_errno(errno);
        if (identity_of(st) != *expected) fail_changed_meanwhile();
    }
    for (const auto& piece : pieces) {
        std::size_t done = 0;
        while (done < piece.bytes.size()) {
            disk_step("pwrite");
            const ssize_t n = ::pwrite(fd.get(), piece.bytes.data() + done, piece.bytes.size() - done,
                                       static_cast<off_t>(piece.offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail_errno(errno);
            }
            if (n == 0) fail_errno(EIO);
            done += static_cast<std::size_t>(n);
        }
    }
    disk_step("fdatasync");
    if (::fdatasync(fd.get()) != 0) fail_errno(errno);
    if (fd.close() != 0) fail_errno(errno);
    // Replaced while it was written: the bytes went to a file no longer
    // under that name, and the edit is not there.
    struct stat now {};
    if (expected && (::stat(file.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino))
        fail_changed_meanwhile();
}

void write_at(const fs::path& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const PlacedBytes piece{offset, bytes};
    write_at(file, std::span(&piece, 1));
}

ReadOnlyFile::ReadOnlyFile(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail_errno(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        ::close(fd_);
        fail_errno(error);
    }
    identity_ = identity_of(st);
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0 && static_cast<std::uint64_t>(st.st_size) >= kCloseLaterFrom) {
        LateCloser::instance().close_later(fd_);
        return;
    }
    ::close(fd_);
}

std::uint64_t ReadOnlyFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail_errno(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::uint8_t> ReadOnlyFile::read_at(std::uint64_t offset, std::size_t length) const {
    std::vector<std::uint8_t> out(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

void fail_next_renames(int count, int error) {
    g_rename_error.store(error);
    g_failing_renames.store(count);
}

void set_before_replace_hook(std::function<void(const fs::path& target)> hook) {
    std::lock_guard lock(g_replace_hook_mutex);
    g_before_replace_hook = std::move(hook);
}

void set_disk_step_hook(void (*hook)(std::string_view step)) { g_disk_step_hook.store(hook); }

}  // namespace tavrelo::platform::files
