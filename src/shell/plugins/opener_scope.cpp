/*
 * Decides whether a URL or a path may be opened, without opening anything itself. URLs are matched
 * by prefix; a path and the roots are first resolved to their real locations, then compared, so a
 * link inside a root that points outside it is refused.
 */
#include "shell/plugins/opener_scope.hpp"

#include <cstdlib>

#include "helper/files/app_dirs.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::shell::plugins {

namespace fs = std::filesystem;

namespace {

// Compares whole components, so "/home/ann" does not take in "/home/anna/x" as a plain string
// prefix would.
bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

bool opener_url_allowed(std::string_view url) {
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    // A bare prefix such as "tel:" is refused: something must follow it.
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (helper::string::ascii_istarts_with(url, prefix)) return url.size() > prefix.size();
    return false;
}

std::vector<fs::path> opener_path_roots() {
    std::vector<fs::path> roots{helper::files::app_data_dir()};
    const char* home = std::getenv("HOME");
    if (home && *home == '/') roots.emplace_back(home);
    return roots;
}

std::optional<fs::path> opener_path_in_scope(std::string_view path, const std::vector<fs::path>& roots) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    fs::path real = fs::canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    for (const fs::path& root : roots) {
        fs::path real_root = fs::canonical(root, ec);
        // A root that cannot be resolved is skipped and leaves the others in force.
        if (ec) continue;
        if (inside(real, real_root)) return real;
    }
    return std::nullopt;
}

}  // namespace tavrelo::shell::plugins
