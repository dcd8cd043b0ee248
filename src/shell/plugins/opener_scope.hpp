#pragma once
// What the opener may hand to the desktop: mail and telephone links and web
// addresses, and files or folders that really lie in the application-data
// folder or the home folder. Needs no window.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrelo::shell::plugins {

// "mailto:…", "tel:…", "http://…" or "https://…" (scheme in any case); no
// other scheme ("file:", "javascript:", "ftp:" …), no control characters.
bool opener_url_allowed(std::string_view url);

// The folders of the opener's path scope: the application-data folder and
// the home folder, each itself and everything below it.
std::vector<std::filesystem::path> opener_path_roots();

// The real path of `path` when it exists and lies, after resolving links
// and "..", at or below one of `roots`; none otherwise (a relative path
// included).
std::optional<std::filesystem::path> opener_path_in_scope(std::string_view path,
                                                          const std::vector<std::filesystem::path>& roots);

}  // namespace tavrelo::shell::plugins
