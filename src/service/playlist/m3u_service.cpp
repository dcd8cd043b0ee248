/*
 * Imports an M3U file as a new playlist of one profile, matching its entries to tracks already in
 * the catalogue. The file is read, decoded and split into lines, and its entries are registered in
 * an index before the catalogue's rows are streamed past it. Entries are then looked up in file
 * order, and the tracks found are written under a name the profile does not use yet. Path
 * comparison ignores case and falls back to the last two path pieces, so a library under another
 * root can still match.
 */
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

#include "helper/files/bounded_read.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/text_hash.hpp"
#include "helper/string/unicode.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "service/library/playlist_lines.hpp"

namespace tavrelo::service::playlist {

namespace repo = repository::playlist;
namespace db = helper::database;
using helper::string::to_lower_full;
using helper::string::to_lower_full_into;

namespace {

// The read is capped at kMaxDocumentBytes; a failure is rethrown with the file's name in front.
std::string read_playlist_file(const std::string& file) {
    try {
        return helper::files::read_bounded_text(file, helper::files::kMaxDocumentBytes);
    } catch (const helper::files::BoundedReadError& e) {
        throw std::runtime_error(file + " : " + e.what());
    }
}

// LF ends a line, a CR just before it is dropped, a lone CR is text.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A text that ends in LF yields no empty last line: "a\r\nb\n" gives "a" and "b". An empty
    // text gives no lines.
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

// Heterogeneous look-up, so a key built in a reused buffer finds its entry
// without a string of its own.
using M3uKeyHash = helper::string::TextHash;

// The catalogue matched against the file's entries only: the keys the
// entries ask for (exact lower-case path, and the tail key) are collected
// first, then each local track is checked against them as its row is
// stepped, so the 100,000 paths of a large library are never kept. The
// answers are those of an index of every track: an exact key held by two
// paths gives the later track, a tail key shared by two tracks matches
// neither.
struct M3uEntryIndex {
    // The id is that of the first track seen with this key, and it counts as an answer only while
    // tracks is 1.
    struct TailHit {
        std::size_t tracks = 0;
        std::string id;
    };
    // Each key is a path an entry asked for; its value stays empty until a catalogue track with
    // that path is offered.
    std::unordered_map<std::string, std::optional<std::string>, M3uKeyHash, std::equal_to<>> exact;
    std::unordered_map<std::string, TailHit, M3uKeyHash, std::equal_to<>> tail;

    // Must run for every entry before the first offer(), which only fills keys already present. A
    // repeated entry changes nothing.
    void want(const std::string& entry) {
        exact.try_emplace(to_lower_full(entry));
        tail.try_emplace(path_tail_key(entry));
    }

    // The buffer holds the exact key, then is overwritten with the tail key, so the first look-up
    // has to be finished before the second key is built.
    void offer(std::string_view path, std::string_view id, std::string& buffer) {
        to_lower_full_into(path, buffer);
        if (auto it = exact.find(std::string_view(buffer)); it != exact.end()) it->second.emplace(id);
        path_tail_key_into(path, buffer);
        if (auto it = tail.find(std::string_view(buffer)); it != tail.end())
            if (++it->second.tracks == 1) it->second.id.assign(id);
    }

    // An exact hit settles the matter even when the tail key is ambiguous. For an entry
    // "/old/Album/01.mp3", one local ".../album/01.mp3" matches; two of them give no match.
    std::optional<std::string> find(const std::string& entry) const {
        if (auto it = exact.find(to_lower_full(entry)); it != exact.end() && it->second) return it->second;
        if (auto it = tail.find(path_tail_key(entry)); it != tail.end() && it->second.tracks > 0) {
            if (it->second.tracks == 1) return it->second.id;
            return std::nullopt;
        }
        return std::nullopt;
    }
};

// Names are compared in lower case while the candidate keeps its own: with "mix" and "Mix (2)"
// taken, "Mix" becomes "Mix (3)".
std::string unique_name(db::Pool& pool, std::int64_t profil_id, const std::string& base) {
    const std::vector<std::string> taken = repo::list_playlist_names_lower(pool, profil_id);
    std::string candidate = base;
    for (int n = 2; std::find(taken.begin(), taken.end(), to_lower_full(candidate)) != taken.end(); ++n)
        candidate = base + " (" + std::to_string(n) + ")";
    return candidate;
}

}  // namespace

// Either slash separates pieces, and pieces[0] is the last one: "C:\Music\Album\\01.MP3" gives
// "album/01.mp3". A doubled or trailing separator makes start equal to end and is skipped. A
// single piece is the key by itself, and a path without pieces gives an empty key.
void path_tail_key_into(std::string_view path, std::string& out) {
    // The last two non-empty pieces, found from the end.
    std::string_view pieces[2];
    std::size_t count = 0;
    std::size_t end = path.size();
    while (end > 0 && count < 2) {
        const std::size_t sep = path.find_last_of("/\\", end - 1);
        const std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
        if (start < end) pieces[count++] = path.substr(start, end - start);
        if (sep == std::string_view::npos) break;
        end = sep;
    }
    // The key is put together apart from `out`, which may be the caller's
    // reused buffer.
    thread_local std::string key;
    key.clear();
    if (count == 2) {
        key.reserve(pieces[0].size() + pieces[1].size() + 1);
        key.append(pieces[1]).append(1, '/').append(pieces[0]);
    } else if (count == 1) {
        key.assign(pieces[0]);
    }
    to_lower_full_into(key, out);
}

std::string path_tail_key(std::string_view path) {
    std::string key;
    path_tail_key_into(path, key);
    return key;
}

// Text that is not valid UTF-8 is read whole as Latin-1, each byte from 0x80 up becoming two: 0xE9
// gives 0xC3 0xA9. Hence the reserve of twice the size.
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
    // Several marks in a row are all dropped, since one left over would become part of the first
    // line.
    std::size_t skip = 0;
    while (std::string_view(text).substr(skip).starts_with(kBom)) skip += kBom.size();
    return text.substr(skip);
}

// Only the last extension goes: "Mix.2.m3u" gives "Mix.2". A leading dot does not start an
// extension, so ".m3u" stays whole. A stem of nothing but white space falls back to "Playlist".
std::string playlist_base_name(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    std::string stem = name;
    const std::size_t dot = name.rfind('.');
    if (name != ".." && dot != std::string::npos && dot > 0) stem = name.substr(0, dot);
    std::string trimmed(helper::string::trim_white_space(helper::string::utf8_lossy(stem)));
    return trimmed.empty() ? std::string("Playlist") : trimmed;
}

entity::M3uImportReport import_m3u_file(db::Pool& pool, std::int64_t profil_id, const std::string& file) {
    const std::string text = decode_playlist_bytes(read_playlist_file(file));
    const std::vector<std::string> lines = split_lines(text);
    const std::string folder = folder_of(file);

    std::vector<std::string> entries;
    M3uEntryIndex index;
    std::size_t position = 0;
    while (auto entry = service::library::resolve_m3u_entry(lines, position, folder)) {
        index.want(*entry);
        entries.push_back(std::move(*entry));
    }
    // Without entries there is nothing to match, so the catalogue is not read; the playlist is
    // still created, empty.
    if (!entries.empty()) {
        std::string buffer;
        repo::for_each_local_track_path(pool, profil_id, [&](std::string_view path, std::string_view id) {
            index.offer(path, id, buffer);
        });
    }

    std::vector<std::string> matched;
    // A track goes in once, at its first place in the file. Of 5 entries with 1 unmatched and 2
    // leading to the same track, added is 3 and missing is 1.
    std::unordered_set<std::string> seen;
    std::uint64_t missing = 0;
    for (const std::string& entry : entries) {
        std::optional<std::string> id = index.find(entry);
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
    // The totals are recounted once the last item is in, and in the same transaction, so that they
    // are committed together with the items they count. Positions start at 0 and have no gaps, as
    // missing entries are already left out.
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
