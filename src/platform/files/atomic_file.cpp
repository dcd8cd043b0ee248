/*
 * Replaces a file whole by filling a separate file and renaming it over the target, and clears
 * away the temporaries that dead processes left. Both halves rest on one name pattern:
 * replace_file builds it from the process id and a counter, and stale_part_writer reads the
 * process id back to learn whose file it is. The state shared by the process is that counter and
 * the hook called after the bytes are written.
 */
#include "platform/files/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace tavrelo::platform::files {

namespace fs = std::filesystem;

namespace {

std::atomic<void (*)()> g_replace_written_hook{nullptr};

// Answers 0 or the errno value instead of throwing, so that replace_file still gets to close the
// descriptor and remove the temporary. A write that takes only part goes on from `done`.
int write_bytes_fully(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The process id of a temporary name "<target name>.<pid>-<n>.part", or 0.
pid_t stale_part_writer(std::string_view name, std::string_view target_name) {
    if (name.size() <= target_name.size() + 1 || !name.starts_with(target_name) || name[target_name.size()] != '.' ||
        !name.ends_with(".part"))
        return 0;
    std::string_view middle = name.substr(target_name.size() + 1);
    middle.remove_suffix(5);
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return 0;
    for (std::size_t i = dash + 1; i < middle.size(); ++i)
        if (middle[i] < '0' || middle[i] > '9') return 0;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(middle.data(), middle.data() + dash, pid);
    // The number must fill everything before the dash, so "12x-3" is refused. Zero and negative
    // ids must not get through: kill takes them as process groups, and 0 is the answer for "no
    // writer".
    if (ec != std::errc() || end != middle.data() + dash || pid <= 0) return 0;
    return pid;
}

}  // namespace

void replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    // Sets apart the temporaries of threads that replace the same target at once; the process id
    // does it between processes.
    static std::atomic<unsigned> counter{0};
    fs::path temp = target;
    temp += fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1));
    // Written first as a file without a name, so that a process killed
    // while writing leaves nothing beside the target; it gets its
    // temporary name only once whole, the moment before the rename. File
    // systems without unnamed files take the named temporary file at once.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool unnamed = fd >= 0;
    // O_EXCL makes a name already taken an error instead of writing into another writer's file.
    if (!unnamed) fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), target.string());
    int error = write_bytes_fully(fd, bytes);
    if (auto* hook = g_replace_written_hook.load()) hook();
    bool named = !unnamed;
    if (error == 0 && unnamed) {
        // The link goes through /proc because linking a bare descriptor needs a privilege. It must
        // come before the close, which would discard a file that still has no name.
        const std::string self = fmt::format("/proc/self/fd/{}", fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            named = true;
        else
            error = errno;
    }
    // A close can report a write that failed late, so it is checked before the rename. The first
    // error is the one kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        // When linkat failed, the name may belong to someone else's file, so only a name made here
        // is removed.
        if (named) ::unlink(temp.c_str());
        throw std::system_error(error, std::generic_category(), target.string());
    }
}

std::size_t remove_stale_parts(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string target_name = target.filename().string();
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t writer = stale_part_writer(it->path().filename().string(), target_name);
        // Another thread of this process may be between naming and renaming its file.
        if (writer == 0 || writer == ::getpid()) continue;
        // A writer that still runs may be about to rename its file.
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
        // Kept apart from `ec`, which the loop tests: one file that cannot be removed must not end
        // the search.
        std::error_code gone;
        if (fs::remove(it->path(), gone)) ++removed;
    }
    return removed;
}

namespace testing {
void set_written_hook(void (*hook)()) { g_replace_written_hook = hook; }
}  // namespace testing

}  // namespace tavrelo::platform::files
