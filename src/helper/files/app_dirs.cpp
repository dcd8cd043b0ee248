#include "helper/files/app_dirs.hpp"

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

}  // namespace tavrelo::helper::files
