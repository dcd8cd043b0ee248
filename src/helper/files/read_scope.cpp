/*
 * Decides whether a path may be read, by resolving it and comparing it with the allowed roots, and
 * recognises picture formats by their first bytes. One judging function yields a verdict, which
 * find_scoped_file reduces to a path or nothing and require_scoped_file turns into a path or an
 * error text. Paths the user chose are kept in a process-wide, mutex-guarded record:
 * grant_chosen_file fills it, and the two granted checks query it with paths that must already be
 * resolved.
 */
#include "helper/files/read_scope.hpp"

#include <cstring>
#include <mutex>
#include <set>

#include "helper/files/reader.hpp"

namespace tavrelo::helper::files {

namespace fs = std::filesystem;

namespace {

// Both sets hold resolved paths. A chosen folder goes into both: `files` answers exact matches,
// `folders` covers what lies beneath.
struct ChosenFiles {
    std::mutex mutex;
    std::set<fs::path> files;    // every chosen or dropped path
    std::set<fs::path> folders;  // those of them that were folders
};

ChosenFiles& chosen_files() {
    static ChosenFiles* files = new ChosenFiles;  // never destroyed: read until the process ends
    return *files;
}

enum class ScopeVerdict { Inside, Relative, Missing, NotRegular, Outside };

// The first test that fails gives the verdict. `real` is filled once canonical() succeeds, so it
// is usable for Outside as well as Inside.
ScopeVerdict judge_scoped_path(std::string_view path, const std::vector<fs::path>& roots, fs::path& real) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return ScopeVerdict::Relative;
    std::error_code ec;
    real = fs::canonical(fs::path(path), ec);
    if (ec) return ScopeVerdict::Missing;
    if (!fs::is_regular_file(real, ec) || ec) return ScopeVerdict::NotRegular;
    return lies_under_roots(real, roots) ? ScopeVerdict::Inside : ScopeVerdict::Outside;
}

}  // namespace

std::optional<fs::path> find_scoped_file(std::string_view path, const std::vector<fs::path>& roots) {
    fs::path real;
    if (judge_scoped_path(path, roots, real) != ScopeVerdict::Inside) return std::nullopt;
    return real;
}

std::optional<fs::path> resolved_for_scope(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    // Unlike canonical(), this accepts a path whose tail does not exist, as a save dialog's target
    // may not.
    fs::path real = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    return real;
}

bool lies_under_roots(const fs::path& real, const std::vector<fs::path>& roots) {
    std::error_code ec;
    for (const fs::path& root : roots) {
        if (root.empty() || !root.is_absolute()) continue;
        // `real` has its links resolved, so a root reached through a link would not match as
        // written; a root that cannot be resolved is skipped.
        const fs::path real_root = fs::canonical(root, ec);
        if (ec) continue;
        if (path_lies_under(real.string(), real_root.string())) return true;
    }
    return false;
}

void grant_chosen_file(const std::string& path) {
    std::optional<fs::path> real = resolved_for_scope(path);
    if (!real) return;
    std::error_code ec;
    // A save dialog's target may not exist yet; its folder must.
    if (!fs::is_directory(real->parent_path(), ec)) return;
    const bool folder = fs::is_directory(*real, ec);
    // The disk lookups are done by now, so the lock covers just the inserts.
    auto& chosen = chosen_files();
    std::lock_guard lock(chosen.mutex);
    if (folder) chosen.folders.insert(*real);
    // Must come after the insert into `folders`, because it moves the path away.
    chosen.files.insert(std::move(*real));
}

bool chosen_path_granted_exactly(const fs::path& real) {
    auto& chosen = chosen_files();
    std::lock_guard lock(chosen.mutex);
    return chosen.files.count(real) != 0;
}

bool chosen_file_granted(const fs::path& real) {
    auto& chosen = chosen_files();
    std::lock_guard lock(chosen.mutex);
    if (chosen.files.count(real) != 0) return true;
    for (const fs::path& folder : chosen.folders)
        if (path_lies_under(real.string(), folder.string())) return true;
    return false;
}

fs::path require_scoped_file(std::string_view path, const std::vector<fs::path>& roots, bool chosen) {
    fs::path real;
    const char* reason = nullptr;
    const ScopeVerdict verdict = judge_scoped_path(path, roots, real);
    // A grant lifts the Outside verdict alone: a chosen path that has gone missing, or is a
    // folder, is still refused.
    if (verdict == ScopeVerdict::Outside && chosen && chosen_file_granted(real)) return real;
    switch (verdict) {
        case ScopeVerdict::Inside: return real;
        case ScopeVerdict::Relative: reason = "chemin absolu attendu"; break;
        case ScopeVerdict::Missing: reason = "fichier introuvable"; break;
        case ScopeVerdict::NotRegular: reason = "pas un fichier ordinaire"; break;
        case ScopeVerdict::Outside:
            reason = "hors du dossier de l'application et des dossiers des bibliothèques";
            break;
    }
    // A NUL inside the message would end what() early and hide the reason, so the path is shown up
    // to it.
    std::string shown(path.substr(0, path.find('\0')));
    throw ReadScopeError("Lecture refusée : " + shown + " (" + reason + ")");
}

std::string_view picture_media_type(const void* data, std::size_t size) noexcept {
    const auto* b = static_cast<const unsigned char*>(data);
    auto starts = [b, size](const char* magic, std::size_t n, std::size_t at = 0) {
        // The length is checked before memcmp, so short or empty data matches nothing and is not
        // read past its end.
        return size >= at + n && std::memcmp(b + at, magic, n) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n", 8)) return "image/png";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
    // Other formats share the RIFF head, so the tag at byte 8 decides; bytes 4 to 7 hold a size
    // and are not compared.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "image/webp";
    if (starts("BM", 2)) return "image/bmp";
    return {};
}

bool has_picture_signature(const void* data, std::size_t size) noexcept {
    return !picture_media_type(data, size).empty();
}

}  // namespace tavrelo::helper::files
