/*
 * Lists one folder inside a library for browsing and sums up the tracks below each of its
 * subfolders. list_folder first proves that the requested path lies in a library folder, then
 * reads the directory, adds catalogue data to the files and attaches previews to the subfolders.
 * The previews come from read_folder_previews, which fetches the rows under a prefix and hands
 * them to build_folder_preview for grouping by subfolder. Paths are compared in canonical form but
 * looked up in the form the library folder was added under, and the two must not be mixed.
 */
#include "service/library/folder_preview.hpp"

#include <algorithm>
#include <cstdint>
#include <array>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::service::library {

namespace {

// Working state for one subfolder: the preview being filled, the distinct album keys met so far,
// and the best stream with the rank that put it there.
struct Summary {
    entity::FolderPreview preview;
    std::vector<std::string> album_keys;
    std::string best_format;
    std::uint64_t best_rank = 0;
    std::uint32_t best_bits = 0;
    std::uint32_t best_rate = 0;
};

// A byte of the form 10xxxxxx continues a UTF-8 character, so a cut before it would split that
// character. Positions past the end answer false, which also protects the substr in
// build_folder_preview from a path shorter than the prefix.
bool is_char_boundary(const std::string& text, std::size_t at) {
    if (at > text.size()) return false;
    if (at == text.size()) return true;
    return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Missing, zero and negative values all become 0, meaning "not known" to the ranking. Larger
// values are capped at 4294967295 rather than wrapped.
std::uint32_t positive(const std::optional<std::int64_t>& value) {
    if (!value || *value <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
}

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tavrelo_lib::service::library::folder_preview";

// Lower case and without the dot, the form list_folder brings an extension to before searching
// here.
constexpr std::array<std::string_view, 11> kAudioExtensions{"mp3", "wav", "ogg",  "m4a",  "aac", "aif",
                                                            "dsf", "dff", "flac", "opus", "aiff"};

// Counts the bytes that start a character, so "/é/" is 3 here although it takes 4 bytes.
std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// `path` lies at or below `root` (both canonical), whole components only.
bool within(const std::string& path, const std::string& root) {
    // The root needs its own case: the test below would look for a second "/" at index 1 and
    // refuse "/music".
    if (root == "/") return true;
    if (!path.starts_with(root)) return false;
    // The character after the root must be a separator, so "/music2/a" is not taken to lie within
    // "/music".
    return path.size() == root.size() || path[root.size()] == '/';
}

}  // namespace

std::unordered_map<std::string, entity::FolderPreview> read_folder_previews(helper::database::Pool& pool,
                                                                            std::int64_t library_id,
                                                                            const std::string& folder) {
    // Only "/" separates folders here; a name may hold a backslash.
    std::string prefix = folder;
    // The closing slash keeps "/music/Jazz" from also matching "/music/Jazzy".
    if (!prefix.ends_with('/')) prefix += '/';
    std::vector<entity::AlbumFormatRow> rows;
    try {
        // The query is given the prefix length in code points, while build_folder_preview gets it
        // in bytes. The two differ as soon as a folder name holds a non-ASCII character.
        rows = repository::library::tracks_under_folder(pool, library_id, prefix,
                                                        static_cast<std::int64_t>(code_point_count(prefix)));
    } catch (const helper::database::DatabaseError& e) {
        // Previews are an extra: when the rows cannot be read the folder is still listed, without
        // them.
        LOG_WARN(kTarget, "[dossiers] aperçu de {} : {}", folder, e.what());
        return {};
    }
    return build_folder_preview(rows, prefix.size());
}

std::vector<entity::FolderEntry> list_folder(helper::database::Pool& pool, std::int64_t library_id,
                                             const std::string& path) {
    std::vector<std::string> roots;
    try {
        // Unlike the previews, this read must succeed, because without the library's folders there
        // is nothing to check the path against.
        roots = repository::library::list_library_dir_paths(pool, library_id);
    } catch (const helper::database::DatabaseError& e) {
        throw std::runtime_error(std::string("Lecture des dossiers impossible : ") + e.what());
    }
    std::error_code ec;
    // Resolving links and ".." first means the path is judged by where it really leads. A path
    // that does not exist fails here.
    const std::string requested = fs::canonical(fs::path(path), ec).string();
    if (ec) throw std::runtime_error("Chemin invalide : " + ec.message());

    // The innermost library folder holding the path; the newest wins a tie.
    const std::string* chosen = nullptr;
    std::string chosen_canonical;
    for (const auto& root : roots) {
        // Each library folder has its own error code: one that cannot be resolved, such as an
        // absent mount, is passed over without failing the request.
        std::error_code root_ec;
        std::string canonical = fs::canonical(fs::path(root), root_ec).string();
        if (root_ec || !within(requested, canonical)) continue;
        // With "/m" and "/m/jazz" both holding "/m/jazz/x", the longer one is chosen. The strict
        // comparison keeps the earlier of two equal ones, so the order of `roots` decides a tie.
        if (!chosen || canonical.size() > chosen_canonical.size()) {
            chosen = &root;
            chosen_canonical = std::move(canonical);
        }
    }
    if (!chosen) throw std::runtime_error("Accès refusé : ce dossier n'est pas dans la bibliothèque");

    // The form the catalogue stores the files under: the folder as added,
    // then the rest of the requested path.
    std::string folder = *chosen;
    // If the folder was added as "/home/u/Music", a link to "/data/music", a request for
    // "/data/music/Jazz" leaves "Jazz" and gives "/home/u/Music/Jazz". Leading slashes must go,
    // because joining an absolute path would replace the left side.
    std::string_view rest = std::string_view(requested).substr(chosen_canonical == "/" ? 1 : chosen_canonical.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // An empty rest is not joined, since that would add a trailing separator to the stored form.
    if (!rest.empty()) folder = (fs::path(*chosen) / fs::path(rest)).string();

    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) throw std::runtime_error("Lecture du dossier impossible : " + ec.message());
    std::vector<entity::FolderEntry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // An error partway ends the reading and keeps the entries gathered so far; only a failure
        // to open the directory throws.
        if (ec) break;
        const fs::directory_entry& item = *it;
        std::string name = helper::string::utf8_lossy(item.path().filename().string());
        if (name.empty() || name.front() == '.') continue;
        std::error_code item_ec;
        // The status of the entry itself, links not followed, so a link to a folder counts as a
        // link and is left out below.
        const fs::file_status status = item.symlink_status(item_ec);
        if (item_ec) continue;
        entity::FolderEntry entry;
        // Built from `folder`, not from the canonical path, because this is the key for the
        // catalogue lookup below.
        entry.path = helper::string::utf8_lossy((fs::path(folder) / item.path().filename()).string());
        if (status.type() == fs::file_type::directory) {
            entry.is_dir = true;
        } else if (status.type() == fs::file_type::regular) {
            const std::string raw_extension = item.path().extension().string();
            // Fewer than two characters means no extension or a lone dot.
            if (raw_extension.size() < 2 || !helper::string::is_valid_utf8(raw_extension)) continue;
            std::string extension = helper::string::ascii_lower(raw_extension.substr(1));
            if (std::find(kAudioExtensions.begin(), kAudioExtensions.end(), extension) == kAudioExtensions.end())
                continue;
            const std::uintmax_t size = item.file_size(item_ec);
            if (item_ec) continue;
            entry.size = size;
            entry.extension = std::move(extension);
        } else {
            continue;  // links, devices, sockets
        }
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
    }
    helper::sort::order_folder_entries(
        entries, [](const entity::FolderEntry& e) { return e.is_dir; },
        [](const entity::FolderEntry& e) -> const std::string& { return e.name; });

    std::vector<std::string> files;
    bool has_folder = false;
    for (const auto& entry : entries) {
        if (entry.is_dir)
            has_folder = true;
        else
            files.push_back(entry.path);
    }
    if (!files.empty()) {
        // All files are looked up in one call. A file the catalogue does not know stays in the
        // list, just without a track id or tags.
        auto found = repository::library::find_tracks_by_paths(pool, library_id, files);
        for (auto& entry : entries) {
            if (entry.is_dir) continue;
            auto row = found.find(entry.path);
            if (row == found.end()) continue;
            entry.track_id = std::move(row->second.track_id);
            entry.title = std::move(row->second.title);
            entry.artist = std::move(row->second.artist);
            entry.duration = row->second.duration;
            entry.thumbnail_path = std::move(row->second.thumbnail_path);
        }
    }
    if (has_folder) {
        auto previews = read_folder_previews(pool, library_id, folder);
        for (auto& entry : entries) {
            if (!entry.is_dir) continue;
            // Previews are keyed by the subfolder's name. One with no catalogued track below it
            // has no key and keeps an empty preview.
            auto preview = previews.find(entry.name);
            if (preview != previews.end()) entry.preview = std::move(preview->second);
        }
    }
    return entries;
}

// Groups rows by the first component after `prefix_length` bytes. With the prefix "/m/" (3),
// "/m/Rock/a.flac" and "/m/Rock/CD1/b.flac" both count for "Rock", while "/m/x.flac" has no
// further separator and is skipped.
std::unordered_map<std::string, entity::FolderPreview> build_folder_preview(
    const std::vector<entity::AlbumFormatRow>& rows, std::size_t prefix_length) {
    std::unordered_map<std::string, Summary> summaries;
    for (const auto& row : rows) {
        if (prefix_length > 0 && !is_char_boundary(row.path, prefix_length)) continue;
        const std::string_view rest = std::string_view(row.path).substr(prefix_length);
        const auto separator = rest.find('/');
        if (separator == std::string_view::npos) continue;
        Summary& s = summaries[std::string(rest.substr(0, separator))];
        ++s.preview.track_count;

        // An album is told apart by its id, or failing that by its cover. Rows with neither share
        // the empty key, which is left out of the album count at the end.
        const std::string key = row.album_id ? *row.album_id : row.cover ? *row.cover : std::string();
        if (std::find(s.album_keys.begin(), s.album_keys.end(), key) == s.album_keys.end()) {
            s.album_keys.push_back(key);
            auto& covers = s.preview.covers;
            // Only the first row of a key can offer a cover, and at most four different covers are
            // kept, in row order.
            if (row.cover && !row.cover->empty() && covers.size() < 4 &&
                std::find(covers.begin(), covers.end(), *row.cover) == covers.end())
                covers.push_back(*row.cover);
        }

        const std::uint32_t bits = positive(row.bits_per_sample);
        const std::uint32_t rate = positive(row.sample_rate);
        // A one-bit DSD stream outranks every PCM stream.
        const std::uint64_t rank =
            bits == 1 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{bits} << 32) + rate;
        // Bit depth sits in the upper 32 bits, so 24 bits at 48000 outranks 16 bits at 192000, and
        // the rate decides only between equal depths. On a tie the earlier row stays. As long as
        // the kept format is empty the next row replaces it whatever its rank, which also lets in
        // a first row of rank 0.
        if (rank > s.best_rank || s.best_format.empty()) {
            s.best_format = row.audio_format.value_or("");
            s.best_rank = rank;
            s.best_bits = bits;
            s.best_rate = rate;
        }
    }
    std::unordered_map<std::string, entity::FolderPreview> out;
    out.reserve(summaries.size());
    for (auto& [name, s] : summaries) {
        auto& p = s.preview;
        p.album_count = static_cast<std::uint32_t>(
            std::count_if(s.album_keys.begin(), s.album_keys.end(), [](const std::string& k) { return !k.empty(); }));
        // An empty or "Unknown" format and zero figures are not copied, so the preview's own
        // defaults stand for what is not known.
        if (!s.best_format.empty() && s.best_format != "Unknown") p.best_format = s.best_format;
        if (s.best_bits != 0) p.best_bits = s.best_bits;
        if (s.best_rate != 0) p.best_rate = s.best_rate;
        out.emplace(name, std::move(p));
    }
    return out;
}

}  // namespace tavrelo::service::library
