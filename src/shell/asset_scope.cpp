/*
 * Turns the path of a local-file request into the real file it may read, or into nothing. The path
 * is decoded by the asset server's key function, matched against the allowed roots, and the file
 * found is then checked by its first bytes. The roots come from the open catalogue, or from the
 * data folder alone when there is none.
 */
#include "shell/asset_scope.hpp"

#include <cstdio>

#include "app/app_handle.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/log/log.hpp"
#include "shell/asset_server.hpp"
#include "service/library/read_roots.hpp"
#include "app/app_state.hpp"

namespace tavrelo::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScopeLog = "tavrelo_lib::shell::asset_scope";

bool starts_like_picture(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    unsigned char head[12];
    // A file shorter than twelve bytes is no error here: the signature check is told how many were
    // read.
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return helper::files::has_picture_signature(head, n);
}

}  // namespace

std::vector<fs::path> default_file_scope() {
    const AppHandle* app = app_handle();
    const state::AppState* state = app ? app->try_state() : nullptr;
    if (state && state->db) {
        try {
            return service::library::page_read_roots(*state->db);
        } catch (const std::exception& e) {
            LOG_WARN(kScopeLog, "dossiers des bibliothèques illisibles : {}", e.what());
        }
    }
    return {helper::files::app_data_dir()};
}

std::optional<fs::path> resolve_scoped_file(std::string_view request_path, const std::vector<fs::path>& roots) {
    // The same decoding and refusals as the page's own scheme; only an
    // absolute path can name a file.
    if (request_path.empty() || request_path.front() != '/') return std::nullopt;
    std::optional<std::string> decoded = asset_key_of(request_path);
    if (!decoded) return std::nullopt;
    std::optional<fs::path> real = helper::files::find_scoped_file(*decoded, roots);
    // The roots are checked first, so a file outside them is never opened, not even to look at its
    // signature.
    if (!real || !starts_like_picture(*real)) return std::nullopt;
    return real;
}

}  // namespace tavrelo::shell
