#include "service/queue/queue_loading.hpp"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/reader.hpp"
#include "repository/queue/queue_state_repository.hpp"
#include "repository/queue/queue_track_repository.hpp"

namespace tavrelo::service::queue {

namespace db = helper::database;
using entity::QueueTrack;

namespace {

bool is_local_path(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

std::optional<std::string> resolved_folder(const std::string& stored) {
    if (!is_local_path(stored)) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(stored.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

struct FolderPair {
    std::string canonical;
    std::string stored;
};

// Entries under no stored folder but under the resolved form of one take
// the stored form. The folders are resolved once, and only when some local
// entry lies under no stored folder.
// What loading changed in an entry.
enum Change : unsigned char { kUnchanged = 0, kPath = 1, kFields = 2 };

void repair_linked_paths(db::Connection& conn, std::vector<QueueTrack>& tracks, std::vector<unsigned char>& changed,
                         LoadFigures& figures) {
    std::vector<std::size_t> local;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (is_local_path(tracks[i].path)) local.push_back(i);
    if (local.empty()) return;

    std::vector<std::string> folders;
    try {
        folders = repository::queue::list_library_dir_paths(conn);
    } catch (const std::exception&) {
        return;  // no folders, no repair
    }
    std::vector<std::size_t> orphans;
    for (std::size_t i : local) {
        bool held = false;
        for (const auto& folder : folders)
            if (helper::files::path_lies_under(tracks[i].path, folder)) {
                held = true;
                break;
            }
        if (!held) orphans.push_back(i);
    }
    if (orphans.empty()) return;

    figures.folders_resolved = true;
    std::vector<FolderPair> pairs;
    for (const auto& folder : folders)
        if (auto canonical = resolved_folder(folder)) pairs.push_back({std::move(*canonical), folder});

    for (std::size_t i : orphans) {
        const FolderPair* best = nullptr;
        for (const auto& pair : pairs) {
            if (!helper::files::path_lies_under(tracks[i].path, pair.canonical)) continue;
            // The longest resolved form wins; of equal ones, the later folder.
            if (best == nullptr || pair.canonical.size() >= best->canonical.size()) best = &pair;
        }
        if (best == nullptr) continue;
        std::string rebased = rebase_onto_stored_folder(tracks[i].path, best->canonical, best->stored);
        if (rebased.empty() || rebased == tracks[i].path) continue;
        tracks[i].path = std::move(rebased);
        changed[i] |= kPath;
    }
}

bool lacks_cover(const std::optional<std::string>& cover) {
    return !cover || (cover->size() >= 8 && cover->starts_with("/images/"));
}

bool selected_for_lookup(const QueueTrack& t) { return lacks_cover(t.cover) || !t.artist || !t.duration; }

void fill_entry(QueueTrack& t, const entity::TrackRecordByPath& r, unsigned char& changed) {
    const bool placeholder_title =
        t.title.empty() || t.title == "Inconnu" || t.title == helper::files::last_path_component(t.path);
    if (placeholder_title && r.title && *r.title != t.title) {
        t.title = *r.title;
        changed |= kFields;
    }
    if (!t.artist && r.artist) {
        t.artist = r.artist;
        changed |= kFields;
    }
    if (!t.duration && r.duration) {
        t.duration = r.duration;
        changed |= kFields;
    }
    if (lacks_cover(t.cover) && r.thumbnail_path) {
        t.cover = r.thumbnail_path;
        changed |= kFields;
    }
}

// The first record the library gives for a path fills every entry of that
// path, also those that were not looked up. Each slice of records is
// applied as it arrives, so only the entries' positions by path are held
// across the look-ups, not every record.
void fill_from_library(db::Connection& conn, std::vector<QueueTrack>& tracks, std::vector<unsigned char>& changed,
                       LoadFigures& figures) {
    struct PathEntries {
        std::vector<std::size_t> entries;
        bool filled = false;
    };
    std::vector<std::string_view> paths;  // of the selected entries, repeats kept
    std::unordered_map<std::string_view, PathEntries> by_path;
    for (const auto& t : tracks)
        if (selected_for_lookup(t)) {
            paths.emplace_back(t.path);
            by_path.try_emplace(t.path);
        }
    if (paths.empty()) return;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (auto found = by_path.find(tracks[i].path); found != by_path.end()) found->second.entries.push_back(i);

    repository::queue::select_track_records_by_paths(
        conn, std::nullopt, paths,
        [&](std::vector<entity::TrackRecordByPath>& slice) {
            for (const auto& record : slice) {
                auto found = by_path.find(record.path);
                if (found == by_path.end() || found->second.filled) continue;
                found->second.filled = true;
                for (std::size_t i : found->second.entries) fill_entry(tracks[i], record, changed[i]);
            }
        },
        &figures.lookups);
}

}  // namespace

std::string rebase_onto_stored_folder(const std::string& path, const std::string& canonical,
                                      const std::string& stored) {
    std::size_t at_path = 0;
    std::size_t at_folder = 0;
    while (true) {
        std::string_view folder_part = helper::files::next_component(canonical, at_folder);
        if (folder_part.empty()) break;
        if (helper::files::next_component(path, at_path) != folder_part) return {};
    }
    while (at_path < path.size() && path[at_path] == '/') ++at_path;
    const std::string_view remainder = std::string_view(path).substr(at_path);
    std::string out = stored;
    if (remainder.empty()) return out;
    if (out.empty() || out.back() != '/') out += '/';
    out += remainder;
    return out;
}

std::string queue_answer_text(const entity::QueueState& state) {
    // The keys, numbers and punctuation of one entry take under 160 bytes;
    // texts that need escapes may still grow the buffer, which stays correct.
    constexpr std::size_t kPerEntry = 160;
    std::size_t size = 256 + state.repeat_mode.size();
    for (const QueueTrack& t : state.tracks)
        size += kPerEntry + t.queue_id.size() + t.path.size() + t.title.size() + (t.artist ? t.artist->size() : 0) +
                (t.cover ? t.cover->size() : 0);
    std::string out;
    out.reserve(size);
    entity::record::JsonWriter writer(out);
    entity::record::write_json(writer, state);
    return out;
}

entity::QueueState load_repaired_queue(db::Pool& pool, std::int64_t profil_id, LoadFigures* figures_out) {
    LoadFigures figures;
    entity::QueueState state;
    std::vector<unsigned char> changed;
    {
        auto conn = pool.acquire();
        state = repository::queue::get_queue_state(*conn, profil_id);
        state.tracks = repository::queue::get_queue_tracks(*conn, profil_id);
        changed.assign(state.tracks.size(), kUnchanged);
        repair_linked_paths(*conn, state.tracks, changed, figures);
        fill_from_library(*conn, state.tracks, changed, figures);
    }
    std::vector<repository::queue::RepairedQueueTrack> repaired;
    for (std::size_t i = 0; i < state.tracks.size(); ++i)
        if (changed[i] != kUnchanged) repaired.push_back({&state.tracks[i], (changed[i] & kPath) != 0});
    if (!repaired.empty()) {
        try {
            repository::queue::update_repaired_queue_tracks(pool, profil_id, repaired);
            figures.repaired = repaired.size();
        } catch (const std::exception& e) {
            std::cerr << "[file] réparation non enregistrée : " << e.what() << '\n';
        }
    }
    if (figures_out != nullptr) *figures_out = figures;
    return state;
}

}  // namespace tavrelo::service::queue
