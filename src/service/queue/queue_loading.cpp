#include "service/queue/queue_loading.hpp"

#include <charconv>
#include <climits>
#include <cstring>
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

// Answers whether any path changed.
bool repair_linked_paths(db::Connection& conn, std::vector<QueueTrack>& tracks, std::vector<unsigned char>& changed,
                         LoadFigures& figures) {
    std::vector<std::size_t> local;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (is_local_path(tracks[i].path)) local.push_back(i);
    if (local.empty()) return false;

    std::vector<std::string> folders;
    try {
        folders = repository::queue::list_library_dir_paths(conn);
    } catch (const std::exception&) {
        return false;  // no folders, no repair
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
    if (orphans.empty()) return false;

    figures.folders_resolved = true;
    std::vector<FolderPair> pairs;
    for (const auto& folder : folders)
        if (auto canonical = resolved_folder(folder)) pairs.push_back({std::move(*canonical), folder});

    bool moved = false;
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
        moved = true;
    }
    return moved;
}

bool is_placeholder_title(const std::string& title) { return title.empty() || title == "Inconnu"; }

bool wants_file_cache(const QueueTrack& t) {
    return is_placeholder_title(t.title) || !t.artist || !t.duration || !t.cover;
}

bool lacks_cover(const std::optional<std::string>& cover) {
    return !cover || (cover->size() >= 8 && cover->starts_with("/images/"));
}

bool selected_for_lookup(const QueueTrack& t) { return lacks_cover(t.cover) || !t.artist || !t.duration; }

bool has_library_placeholder_title(const QueueTrack& t) {
    return is_placeholder_title(t.title) || t.title == helper::files::last_path_component(t.path);
}

void fill_entry(QueueTrack& t, const entity::TrackRecordByPath& r, unsigned char& changed) {
    if (r.title && *r.title != t.title && has_library_placeholder_title(t)) {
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

// The entries that loading may fill, by path, in queue order: those with a
// gap or a placeholder title. Both look-ups apply their records to every
// entry of a path: what an entry already has, a record never replaces.
struct FillGroup {
    std::vector<std::size_t> entries;
    bool wants_cache = false;
    bool filled = false;  // by the library's first record of the path
};
using FillGroups = std::unordered_map<std::string_view, FillGroup>;

FillGroups fill_groups(const std::vector<QueueTrack>& tracks) {
    FillGroups groups;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const QueueTrack& t = tracks[i];
        const bool cache = wants_file_cache(t);
        if (!cache && !selected_for_lookup(t) && !has_library_placeholder_title(t)) continue;
        FillGroup& group = groups[t.path];
        group.entries.push_back(i);
        group.wants_cache = group.wants_cache || cache;
    }
    return groups;
}

// The file cache's title stands in for a placeholder title and its artist,
// duration and thumbnail for missing ones. These stand-ins are answered,
// not written back. Only the paths with a gap are looked up, so a queue
// with none costs no look-up at all.
void fill_from_file_cache(db::Connection& conn, std::vector<QueueTrack>& tracks, FillGroups& groups,
                          LoadFigures& figures) {
    std::vector<std::string_view> paths;  // each once
    for (const auto& [path, group] : groups)
        if (group.wants_cache) paths.push_back(path);
    if (paths.empty()) return;
    repository::queue::select_cache_records_by_paths(
        conn, paths,
        [&](std::vector<entity::TrackRecordByPath>& slice) {
            for (auto& record : slice) {
                auto found = groups.find(record.path);
                if (found == groups.end()) continue;
                for (std::size_t i : found->second.entries) {
                    QueueTrack& t = tracks[i];
                    if (record.title && is_placeholder_title(t.title)) t.title = *record.title;
                    if (!t.artist) t.artist = record.artist;
                    if (!t.duration) t.duration = record.duration;
                    if (!t.cover) t.cover = record.thumbnail_path;
                }
            }
        },
        &figures.cache_lookups);
}

// The paths of the entries still lacking a cover, an artist or a duration
// are looked up, repeats kept; the first record the library gives for a
// path fills every entry of that path, also those that were not looked up.
// Each slice of records is applied as it arrives, so only the entries'
// positions by path are held across the look-ups, not every record.
void fill_from_library(db::Connection& conn, std::vector<QueueTrack>& tracks, FillGroups& groups,
                       std::vector<unsigned char>& changed, LoadFigures& figures) {
    std::vector<std::string_view> paths;
    for (const auto& t : tracks)
        if (selected_for_lookup(t)) paths.emplace_back(t.path);
    if (paths.empty()) return;
    repository::queue::select_track_records_by_paths(
        conn, std::nullopt, paths,
        [&](std::vector<entity::TrackRecordByPath>& slice) {
            for (const auto& record : slice) {
                auto found = groups.find(record.path);
                if (found == groups.end() || found->second.filled) continue;
                found->second.filled = true;
                for (std::size_t i : found->second.entries) fill_entry(tracks[i], record, changed[i]);
            }
        },
        &figures.lookups);
}

// The answer of get_queue, written by hand into one buffer of its exact
// size: a queue is tens of thousands of entries, a text that grows by
// doubling holds its old and its new buffer at once, and a writer that
// appends piece by piece costs more than the query. The keys and their
// order are the records' own (a test compares the two texts).
constexpr std::string_view kAnswerHead = R"({"profilId":)";
constexpr std::string_view kAnswerIndexKey = R"(,"currentIndex":)";
constexpr std::string_view kAnswerShuffledKey = R"(,"isShuffled":)";
constexpr std::string_view kAnswerRepeatKey = R"(,"repeatMode":)";
constexpr std::string_view kAnswerTracksKey = R"(,"tracks":[)";
constexpr std::string_view kAnswerTail = "]}";
constexpr std::string_view kEntryKeys[] = {R"({"queueId":)", R"(,"profilId":)", R"(,"position":)",
                                           R"(,"path":)",    R"(,"title":)",    R"(,"artist":)",
                                           R"(,"duration":)", R"(,"cover":)"};
constexpr std::size_t kEntryKeysSize = [] {
    std::size_t n = 1;  // the closing brace
    for (std::string_view key : kEntryKeys) n += key.size();
    return n;
}();

std::size_t answer_integer_size(std::int64_t v) noexcept {
    char buf[24];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

char* put_answer_text(char* out, std::string_view text) noexcept {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* put_answer_integer(char* out, std::int64_t v) noexcept {
    char buf[24];
    return put_answer_text(out, std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf)));
}

std::size_t optional_text_size(const std::optional<std::string>& text) noexcept {
    return text ? entity::record::quoted_json_size(*text) : 4;
}

char* put_optional_answer_text(char* out, const std::optional<std::string>& text) noexcept {
    return text ? entity::record::write_quoted_json(out, *text) : put_answer_text(out, "null");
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
    using entity::record::quoted_json_size;
    using entity::record::write_quoted_json;
    // The durations are formatted once, while the size is added up, each
    // behind its length.
    std::unique_ptr<char[]> reals(new char[(state.tracks.size() + 1) * entity::record::kRealTextRoom]);
    char* real_at = reals.get();
    std::size_t size = kAnswerHead.size() + answer_integer_size(state.profil_id) + kAnswerIndexKey.size() +
                       answer_integer_size(state.current_index) + kAnswerShuffledKey.size() +
                       (state.is_shuffled ? 4 : 5) + kAnswerRepeatKey.size() + quoted_json_size(state.repeat_mode) +
                       kAnswerTracksKey.size() + kAnswerTail.size();
    for (const QueueTrack& t : state.tracks) {
        size += kEntryKeysSize + quoted_json_size(t.queue_id) + answer_integer_size(t.profil_id) +
                answer_integer_size(t.position) + quoted_json_size(t.path) + quoted_json_size(t.title) +
                optional_text_size(t.artist) + optional_text_size(t.cover);
        if (t.duration) {
            char* end = entity::record::write_json_real(real_at + 1, *t.duration);
            *real_at = static_cast<char>(end - real_at - 1);
            size += static_cast<std::size_t>(end - real_at - 1);
            real_at = end;
        } else {
            size += 4;
        }
    }
    if (!state.tracks.empty()) size += state.tracks.size() - 1;  // the commas between entries

    std::string out(size, '\0');
    char* p = out.data();
    p = put_answer_text(p, kAnswerHead);
    p = put_answer_integer(p, state.profil_id);
    p = put_answer_text(p, kAnswerIndexKey);
    p = put_answer_integer(p, state.current_index);
    p = put_answer_text(p, kAnswerShuffledKey);
    p = put_answer_text(p, state.is_shuffled ? "true" : "false");
    p = put_answer_text(p, kAnswerRepeatKey);
    p = write_quoted_json(p, state.repeat_mode);
    p = put_answer_text(p, kAnswerTracksKey);
    const char* real = reals.get();
    bool first = true;
    for (const QueueTrack& t : state.tracks) {
        if (!first) *p++ = ',';
        first = false;
        p = put_answer_text(p, kEntryKeys[0]);
        p = write_quoted_json(p, t.queue_id);
        p = put_answer_text(p, kEntryKeys[1]);
        p = put_answer_integer(p, t.profil_id);
        p = put_answer_text(p, kEntryKeys[2]);
        p = put_answer_integer(p, t.position);
        p = put_answer_text(p, kEntryKeys[3]);
        p = write_quoted_json(p, t.path);
        p = put_answer_text(p, kEntryKeys[4]);
        p = write_quoted_json(p, t.title);
        p = put_answer_text(p, kEntryKeys[5]);
        p = put_optional_answer_text(p, t.artist);
        p = put_answer_text(p, kEntryKeys[6]);
        if (t.duration) {
            const auto length = static_cast<std::size_t>(static_cast<unsigned char>(*real));
            std::memcpy(p, real + 1, length);
            p += length;
            real += length + 1;
        } else {
            p = put_answer_text(p, "null");
        }
        p = put_answer_text(p, kEntryKeys[7]);
        p = put_optional_answer_text(p, t.cover);
        *p++ = '}';
    }
    p = put_answer_text(p, kAnswerTail);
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
        FillGroups groups = fill_groups(state.tracks);
        fill_from_file_cache(*conn, state.tracks, groups, figures);
        // The groups hold the paths as they were read.
        if (repair_linked_paths(*conn, state.tracks, changed, figures)) groups = fill_groups(state.tracks);
        fill_from_library(*conn, state.tracks, groups, changed, figures);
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
