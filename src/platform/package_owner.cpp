/*
 * Decides ownership in two steps, the cheap one first: write access to the file and its folder,
 * then a `dpkg-query` child process whose exit status is the answer. The check for the running
 * program passes the target of its own `/proc` link through the same steps and keeps the result
 * for the life of the process.
 */
#include "platform/package_owner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

extern char** environ;

namespace tavrelo::platform {

namespace fs = std::filesystem;

namespace {

bool writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// `dpkg_query -S path`, quiet; whether it answered success.
bool dpkg_lists(const fs::path& program, const std::string& dpkg_query) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    std::string tool = dpkg_query;
    std::string option = "-S";
    std::string path = program.string();
    // The arguments reach the child as an array, with no shell between, so spaces or quotes in the
    // path need no escaping. The local copies are there because `argv` takes non-const pointers.
    char* argv[] = {tool.data(), option.data(), path.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // A signal can interrupt the wait; it is taken up again so that the child is reaped and its
    // status read.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool owned_by_package_manager(const fs::path& program, const std::string& dpkg_query) {
    std::error_code ec;
    if (program.empty() || !program.is_absolute() || !fs::is_regular_file(program, ec)) return false;
    // Renaming a new file over the old one needs a writable folder, so a writable file alone is
    // not enough.
    if (!writable(program.parent_path()) || !writable(program)) return true;
    // dpkg reads its argument as a pattern: a path with one of these could
    // match another package's files.
    if (program.string().find_first_of("*?[\\") != std::string::npos) return false;
    return dpkg_lists(program, dpkg_query);
}

bool this_program_owned_by_package_manager() {
    static std::once_flag once;
    static bool owned = false;
    std::call_once(once, [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        // A link that cannot be read leaves the answer false for the whole run.
        owned = !ec && owned_by_package_manager(exe);
    });
    return owned;
}

}  // namespace tavrelo::platform
