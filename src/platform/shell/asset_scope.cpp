#include "platform/shell/asset_scope.hpp"

#include <cstdlib>

#include "helper/files/app_dirs.hpp"
#include "platform/shell/asset_server.hpp"

namespace tavrelo::platform::shell {

namespace fs = std::filesystem;

namespace {

// `path` lies at or below `root`, component by component (so "/home/me2"
// is not inside "/home/me").
bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

std::vector<fs::path> default_file_scope() {
    std::vector<fs::path> roots{helper::files::data_base_dir()};
    const char* home = std::getenv("HOME");
    if (home && *home == '/') roots.emplace_back(home);
    return roots;
}

std::optional<fs::path> resolve_scoped_file(std::string_view request_path, const std::vector<fs::path>& roots) {
    // The same decoding and refusals as the page's own scheme; only an
    // absolute path can name a file.
    if (request_path.empty() || request_path.front() != '/') return std::nullopt;
    std::optional<std::string> decoded = asset_key_of(request_path);
    if (!decoded) return std::nullopt;
    std::error_code ec;
    fs::path real = fs::canonical(fs::path(*decoded), ec);
    if (ec || !fs::is_regular_file(real, ec) || ec) return std::nullopt;
    for (const fs::path& root : roots) {
        fs::path real_root = fs::canonical(root, ec);
        if (ec) continue;
        if (inside(real, real_root)) return real;
    }
    return std::nullopt;
}

}  // namespace tavrelo::platform::shell
