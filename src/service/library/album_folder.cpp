#include "service/library/album_folder.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tavrelo::service::library {

namespace {

// RE2's \s and \d are ASCII-only; disc folders may be named with any white
// space or decimal digits, so the Unicode classes are spelled out (White_Space
// is \t-\r, U+0085 and the separators Z).
const RE2& disc_folder_pattern() {
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_case_sensitive(false);
        options.set_log_errors(false);
        return RE2("^(cd|disc|disque|disk|vol)[\\t-\\r\\x{85}\\p{Z}._-]*\\p{Nd}{1,2}$", options);
    }();
    if (!pattern.ok()) {
        std::fputs("motif de disque\n", stderr);
        std::abort();
    }
    return pattern;
}

std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
    auto at = path.find_last_of("/\\");
    if (at == std::string_view::npos) return {{}, path};
    return {path.substr(0, at), path.substr(at + 1)};
}

}  // namespace

std::string album_folder(std::string_view path) {
    auto [parent, file_name] = split_last(path);
    if (parent.empty()) return {};
    auto [grand_parent, folder_name] = split_last(parent);
    if (grand_parent.empty()) return std::string(parent);
    if (RE2::FullMatch(folder_name, disc_folder_pattern())) return std::string(grand_parent);
    return std::string(parent);
}

}  // namespace tavrelo::service::library
