/*
 * Picks the per-user data folder from the environment and strips the group's and others'
 * permission bits from it. The permission pass goes one level deep, into the folder and then into
 * its "logs" folder. Errors are swallowed on the way, so a caller gets no sign of a step that
 * failed.
 */
#include "helper/files/app_dirs.hpp"
#include "platform/files/posix_file.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace tavrelo::helper::files {

std::filesystem::path data_base_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        std::filesystem::path p(xdg);
        if (p.is_absolute()) return p;
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share";
    return ".";
}

std::filesystem::path app_data_dir() { return data_base_dir() / kAppIdentifier; }

namespace {

// Takes the group's and others' bits off `path` itself (a link is not
// followed, so nothing outside the folder changes).
void drop_shared_bits(const std::filesystem::path& path) {
    const auto st_status = platform::files::link_status(path.c_str());
    if (!st_status || S_ISLNK(st_status->st_mode)) return;
    const struct stat& st = *st_status;
    // 07700 keeps the owner's bits and the set-id and sticky bits: 0755 becomes 0700, 0644 becomes
    // 0600.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 07700);
}

void drop_shared_bits_of_entries(const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        drop_shared_bits(it->path());
}

}  // namespace

void make_data_dir_private(const std::filesystem::path& dir) {
    std::error_code ec;
    // mkdir makes just the last component, so the parents come first; on an existing folder it
    // fails and the next call takes the bits off instead.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
    drop_shared_bits(dir);
    drop_shared_bits_of_entries(dir);
    drop_shared_bits_of_entries(dir / "logs");
}

void make_data_dir_private() { make_data_dir_private(app_data_dir()); }

}  // namespace tavrelo::helper::files
