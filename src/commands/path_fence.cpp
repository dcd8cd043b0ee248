#include "commands/path_fence.hpp"

#include <boost/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_state.hpp"
#include "commands/command.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/read_scope.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/track_path_repository.hpp"
#include "service/library/folder_access.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo::commands {

namespace fs = std::filesystem;

namespace {

using enum PathUse;

constexpr FencedPath kFencedPaths[] = {
    // Written or replaced.
    {"playlist_export_m3u", "dest", write_file},
    {"export_settings_and_playlists", "path", write_file},
    {"podcast_export_opml", "path", write_file},
    // Added to a library.
    {"add_directory", "directory", add_folder},
    {"relocate_library_root", "newRoot", add_folder},
    {"add_files", "files", add_file},
    // Read.
    {"get_file_tags", "path", read_file},
    {"read_track_tags", "path", read_file},
    {"read_track_images", "path", read_file},
    {"read_workshop_tracks", "paths", read_file},
    {"can_write_tags", "path", read_file},
    {"resolve_cover_thumbnail", "path", read_file},
    {"save_thumbnail_from_file", "path", read_file},
    {"profile_avatar_import", "source", read_file},
    {"playlist_import_m3u", "paths", read_file},
    {"import_settings_and_playlists", "path", read_file},
    {"preview_import", "path", read_file},
    {"podcast_import_opml", "path", read_file},
    // Listed.
    {"open_files", "directory", list_folder},
    // Opened by the player.
    {"open_file", "path", probe_file},
    {"play_file", "path", probe_file},
    {"set_next_track", "path", probe_file},
    // Put in a list the player opens from.
    {"add_queue_track", "payload.path", keep_file},
    {"replace_queue_tracks", "payload.path", keep_file},
    {"insert_recent_file", "path", keep_file},
    {"add_track_liked", "path", keep_file},
    {"create_library_cache", "payload.path", keep_file},
};

bool reads(PathUse use) noexcept { return use == read_file || use == list_folder || use == probe_file; }
bool wants_folder(PathUse use) noexcept { return use == add_folder || use == list_folder; }

// "Lecture refusée", "Écriture refusée" or "Ajout refusé".
std::string refusal(PathUse use, std::string_view path, std::string_view reason) {
    const char* what = reads(use) ? "Lecture refusée : " : use == write_file ? "Écriture refusée : " : "Ajout refusé : ";
    return what + std::string(path) + " (" + std::string(reason) + ")";
}

// A value that names no file of this computer (a media server's
// "remote://…", a stream's address): the command reads it its own way. A
// "file://" address, which a decoder would open as the file, is none of
// them: from the page it is refused as a relative path.
bool names_no_local_file(std::string_view path) noexcept {
    for (std::string_view scheme : {"remote://", "http://", "https://", "tavrelo-radio://"})
        if (path.starts_with(scheme)) return true;
    return false;
}

// The library folders, resolved by the scope test itself; none without a
// catalogue.
std::vector<fs::path> library_roots(const state::AppState* state) {
    std::vector<fs::path> roots;
    if (state == nullptr || !state->db) return roots;
    for (std::string& path : repository::library::list_all_library_dir_paths(*state->db))
        if (!path.empty() && path.front() == '/') roots.emplace_back(std::move(path));
    return roots;
}

class Fence {
public:
    Fence(const state::AppState* state, bool from_page) : state_(state), from_page_(from_page) {}

    void check(PathUse use, std::string_view path) {
        if (path.find('\0') != std::string_view::npos)
            throw CommandError(refusal(use, path.substr(0, path.find('\0')), "caractère nul dans le chemin"));
        if (path.empty() || names_no_local_file(path)) return;
        check_kind(use, path);
        if (from_page_) check_scope(use, path);
    }

private:
    // An existing path must be of the use's kind, links followed; a missing
    // one is the command's to report.
    static void check_kind(PathUse use, std::string_view path) {
        std::error_code ec;
        const fs::file_status status = fs::status(fs::path(path), ec);
        if (ec || status.type() == fs::file_type::not_found) return;
        if (wants_folder(use)) {
            if (status.type() != fs::file_type::directory) throw CommandError(refusal(use, path, "pas un dossier"));
        } else if (status.type() != fs::file_type::regular) {
            throw CommandError(refusal(use, path, "pas un fichier ordinaire"));
        }
    }

    void check_scope(PathUse use, std::string_view path) {
        const std::optional<fs::path> real = helper::files::resolved_for_scope(path);
        if (!real) throw CommandError(refusal(use, path, "chemin absolu attendu"));
        if (helper::files::chosen_path_granted_exactly(*real)) return;
        switch (use) {
            case write_file:
                throw CommandError(refusal(use, path, "seul un fichier choisi dans la fenêtre d'enregistrement peut être écrit"));
            case add_folder:
            case add_file:
                if (helper::files::chosen_file_granted(*real) || helper::files::lies_under_roots(*real, libraries()) ||
                    (use == add_file && in_catalogue(path)))
                    return;
                throw CommandError(refusal(use, path, "seuls les dossiers et fichiers choisis ou déposés peuvent être ajoutés"));
            case read_file:
            case list_folder:
            case probe_file:
            case keep_file:
                if (helper::files::chosen_file_granted(*real) ||
                    helper::files::lies_under_roots(*real, {helper::files::app_data_dir()}) ||
                    helper::files::lies_under_roots(*real, libraries()) || (use != list_folder && in_catalogue(path)) ||
                    ((use == probe_file || use == keep_file) && kept(path)))
                    return;
                throw CommandError(refusal(
                    use, path, "hors du dossier de l'application, des dossiers des bibliothèques et des fichiers choisis"));
        }
    }

    // A file added to a library alone, outside its folders, by the path as
    // the catalogue keeps it. What the page adds was judged by its real form
    // on the way in, so a folder reached through a link (a home folder moved
    // to another disk) is no reason to refuse it in a later run.
    bool in_catalogue(std::string_view path) const {
        if (state_ == nullptr || !state_->db) return false;
        return service::library::get_library_file(*state_->db, path).has_value();
    }

    // A file the queue, the recent files, the likes or the tag cache name,
    // by the path as stored, for the same reason.
    bool kept(std::string_view path) const {
        if (state_ == nullptr || !state_->db) return false;
        return repository::library::path_is_kept(*state_->db, path);
    }

    const std::vector<fs::path>& libraries() {
        if (!libraries_) libraries_ = library_roots(state_);
        return *libraries_;
    }

    const state::AppState* state_;
    bool from_page_;
    std::optional<std::vector<fs::path>> libraries_;
};

// The remount the program itself suggested for a library folder it could
// not reach moves the library without a pick.
bool suggested_relocation(std::string_view command, const boost::json::object& args) {
    if (command != "relocate_library_root") return false;
    const auto* old_root = args.if_contains("oldRoot");
    const auto* new_root = args.if_contains("newRoot");
    return old_root && new_root && old_root->is_string() && new_root->is_string() &&
           service::library::remount_was_suggested(old_root->as_string(), new_root->as_string());
}

// The value at `key` (see FencedPath) under `value`: a string, or a list of
// them, or, further down the key, an object or a list of objects.
void check_value(Fence& fence, PathUse use, const boost::json::value& value, std::string_view key) {
    if (const boost::json::array* list = value.if_array()) {
        for (const boost::json::value& item : *list) check_value(fence, use, item, key);
        return;
    }
    if (key.empty()) {
        if (value.is_string()) fence.check(use, value.as_string());
        return;
    }
    const boost::json::object* object = value.if_object();
    if (object == nullptr) return;
    const std::size_t dot = key.find('.');
    const boost::json::value* member = object->if_contains(key.substr(0, dot));
    if (member != nullptr) check_value(fence, use, *member, dot == std::string_view::npos ? "" : key.substr(dot + 1));
}

}  // namespace

std::span<const FencedPath> fenced_paths() noexcept { return kFencedPaths; }

bool has_fenced_paths(std::string_view command) noexcept {
    for (const FencedPath& fenced : kFencedPaths)
        if (fenced.command == command) return true;
    return false;
}

void check_call_paths(std::string_view command, const boost::json::value& args, const state::AppState* state,
                      bool from_page) {
    const boost::json::object* object = args.if_object();
    if (object == nullptr) return;
    const bool page = from_page && !suggested_relocation(command, *object);
    Fence fence(state, page);
    for (const FencedPath& fenced : kFencedPaths)
        if (fenced.command == command) check_value(fence, fenced.use, args, fenced.key);
}

}  // namespace tavrelo::commands
