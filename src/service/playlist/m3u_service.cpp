#include "service/playlist/m3u_service.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "service/library/playlist_lines.hpp"

namespace tavrelo::service::playlist {

namespace repo = repository::playlist;
namespace db = helper::database;
using helper::string::to_lower_full;

namespace {

std::string read_file_bytes(const std::string& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw std::runtime_error(file + " : " + std::strerror(EISDIR));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(file + " : " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error(file + " : " + std::strerror(errno));
    return bytes;
}

// LF ends a line, a CR just before it is dropped, a lone CR is text.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        start = lf + 1;
    }
    return lines;
}

std::string folder_of(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// The two indexes of the profile's local tracks: exact lower-case path,
// and the tail key (a key shared by two tracks matches neither).
struct LibraryIndex {
    std::unordered_map<std::string, std::string> exact;
    std::unordered_map<std::string, std::optional<std::string>> tail;

    std::optional<std::string> find(const std::string& entry) const {
        if (auto it = exact.find(to_lower_full(entry)); it != exact.end()) return it->second;
        if (auto it = tail.find(path_tail_key(entry)); it != tail.end()) return it->second;
        return std::nullopt;
    }
};

LibraryIndex build_index(db::Pool& pool, std::int64_t profil_id) {
    LibraryIndex index;
    for (repo::TrackPath& row : repo::list_local_track_paths(pool, profil_id)) {
        auto [it, fresh] = index.tail.try_emplace(path_tail_key(row.path), row.id);
        if (!fresh) it->second.reset();
        index.exact[to_lower_full(row.path)] = std::move(row.id);
    }
    return index;
}

std::string unique_name(db::Pool& pool, std::int64_t profil_id, const std::string& base) {
    const std::vector<std::string> taken = repo::list_playlist_names_lower(pool, profil_id);
    std::string candidate = base;
    for (int n = 2; std::find(taken.begin(), taken.end(), to_lower_full(candidate)) != taken.end(); ++n)
        candidate = base + " (" + std::to_string(n) + ")";
    return candidate;
}

}  // namespace

std::string path_tail_key(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t end = path.size();
    while (end > 0 && pieces.size() < 2) {
        const std::size_t sep = path.find_last_of("/\\", end - 1);
        const std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
        if (start < end) pieces.push_back(path.substr(start, end - start));
        if (sep == std::string_view::npos) break;
        end = sep;
    }
    std::string key;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (!key.empty()) key += '/';
        key += *it;
    }
    return to_lower_full(key);
}

std::string decode_playlist_bytes(std::string_view bytes) {
    std::string text;
    if (helper::string::is_valid_utf8(bytes)) {
        text = bytes;
    } else {
        text.reserve(bytes.size() * 2);
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                text += static_cast<char>(c);
            } else {
                text += static_cast<char>(0xC0 | (c >> 6));
                text += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::size_t skip = 0;
    while (std::string_view(text).substr(skip).starts_with(kBom)) skip += kBom.size();
    return text.substr(skip);
}

std::string playlist_base_name(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    std::string stem = name;
    const std::size_t dot = name.rfind('.');
    if (name != ".." && dot != std::string::npos && dot > 0) stem = name.substr(0, dot);
    std::string trimmed(helper::string::trim_white_space(helper::string::utf8_lossy(stem)));
    return trimmed.empty() ? std::string("Playlist") : trimmed;
}

entity::M3uImportReport import_m3u_file(db::Pool& pool, std::int64_t profil_id, const std::string& file) {
    const std::string text = decode_playlist_bytes(read_file_bytes(file));
    const std::vector<std::string> lines = split_lines(text);
    const std::string folder = folder_of(file);
    const LibraryIndex index = build_index(pool, profil_id);

    std::vector<std::string> matched;
    std::unordered_set<std::string> seen;
    std::uint64_t missing = 0;
    std::size_t position = 0;
    while (auto entry = service::library::resolve_m3u_entry(lines, position, folder)) {
        std::optional<std::string> id = index.find(*entry);
        if (!id) {
            ++missing;
            continue;
        }
        if (seen.insert(*id).second) matched.push_back(std::move(*id));
    }

    repo::NewPlaylist row;
    row.profil_id = profil_id;
    row.name = unique_name(pool, profil_id, playlist_base_name(file));
    row.color = "#8b5cf6";
    row.icon = "mynaui:music";
    const entity::Playlist created = repo::insert_playlist(pool, row);

    auto conn = pool.acquire();
    conn->transaction([&](db::Connection& c) {
        for (std::size_t i = 0; i < matched.size(); ++i)
            repo::insert_playlist_item(c, created.id, matched[i], static_cast<std::int64_t>(i));
        repo::recount_playlist_totals(c, created.id);
    });

    entity::M3uImportReport report;
    report.name = row.name;
    report.playlist_id = created.id;
    report.added = matched.size();
    report.missing = missing;
    return report;
}

}  // namespace tavrelo::service::playlist
