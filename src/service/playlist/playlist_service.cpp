/*
 * Turns a playlist id into its tracks, keeps the stored count of a rule-based playlist current,
 * passes changes on to a linked media server and renders M3U8 text. Both loaders try the rules
 * first and read the stored items when there are none, so a caller need not know which kind it
 * has. Read and parse failures there are rethrown behind a prefix naming the step, while the count
 * refresh and the link lookup drop theirs. The export half uses no database: a track becomes an
 * entry or is skipped, and the entries are joined into one text.
 */
#include "service/playlist/playlist_service.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "repository/smart_playlist/engine.hpp"
#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "service/server/remote_feedback.hpp"

namespace tavrelo::service::playlist {

namespace repo = repository::playlist;
namespace smart = repository::smart_playlist;

namespace {

// The tracks of a smart playlist's rules; nothing for a plain playlist.
std::optional<std::vector<entity::PlaylistTrack>> smart_playlist_tracks(helper::database::Pool& pool,
                                                                       std::int64_t playlist_id) {
    std::optional<std::string> rules_text;
    try {
        rules_text = repo::get_playlist_rules(pool, playlist_id);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Lecture de la playlist impossible : ") + e.what());
    }
    // The empty optional sends the caller on to the stored items. It differs from an engaged but
    // empty vector, which is a smart playlist that matches nothing.
    if (!rules_text) return std::nullopt;
    entity::SmartRules rules;
    try {
        rules = smart::parse_smart_rules(*rules_text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Règles illisibles : ") + e.what());
    }
    // This lookup and the query stand outside the try blocks, so their errors reach the caller
    // with their own text and no prefix.
    const std::int64_t source = repo::get_playlist_source_id(pool, playlist_id);
    return smart::run_smart_playlist_query(pool, rules, playlist_id, source);
}

// Marked noreturn so that the loaders can end in a catch block without returning a value after it.
[[noreturn]] void fail_item_tracks(const std::exception& e) {
    throw std::runtime_error(std::string("Lecture des titres de la playlist impossible : ") + e.what());
}

}  // namespace

std::vector<entity::PlaylistTrack> load_playlist_tracks(helper::database::Pool& pool, std::int64_t playlist_id) {
    // The move is spelled out because *smart_tracks is a reference into the optional, which a
    // plain return would copy.
    if (auto smart_tracks = smart_playlist_tracks(pool, playlist_id)) return std::move(*smart_tracks);
    try {
        return repo::list_playlist_item_tracks(pool, playlist_id);
    } catch (const std::exception& e) {
        fail_item_tracks(e);
    }
}

std::string load_playlist_tracks_json(helper::database::Pool& pool, std::int64_t playlist_id) {
    if (auto smart_tracks = smart_playlist_tracks(pool, playlist_id)) return entity::record::to_json_text(*smart_tracks);
    try {
        return repo::playlist_item_tracks_json(pool, playlist_id);
    } catch (const std::exception& e) {
        fail_item_tracks(e);
    }
}

void refresh_smart_track_count(helper::database::Pool& pool, const entity::SmartRules& rules,
                               std::int64_t playlist_id) {
    std::int64_t source = 0;
    try {
        source = repo::get_playlist_source_id(pool, playlist_id);
    } catch (const std::exception&) {
        // no source read: the count is made over every library
    }
    try {
        // The count is computed before the store call is entered, so a query that throws writes
        // nothing.
        repo::set_playlist_track_count(pool, playlist_id, smart::count_smart_playlist_tracks(pool, rules, source));
    } catch (const std::exception&) {
        // the stored count stays as it was and is made again on the next change
    }
}

void notify_playlist_change(helper::database::Pool& pool, std::string_view action, std::int64_t playlist_id) {
    std::optional<repo::RemoteRef> link;
    try {
        link = repo::playlist_remote_ref(pool, playlist_id);
    } catch (const std::exception&) {
        // no link read: the playlist is treated as local and no server is told
        return;
    }
    if (!link) return;
    // The info notice is the default: an action string other than kPlaylistSongs, even an unknown
    // one, is reported as a name and description change.
    core::media_server::OutboxAction report = core::media_server::PlaylistInfoAction{playlist_id};
    if (action == kPlaylistSongs) report = core::media_server::PlaylistSongsAction{playlist_id};
    // The pool must already be owned by a shared_ptr for shared_from_this to work; the background
    // work is handed that shared reference, not the caller's.
    service::server::spawn_server_feedback(pool.shared_from_this(), link->server_id, std::move(link->remote_id),
                                           report);
}

void notify_playlist_deleted(helper::database::Pool& pool, const std::optional<repo::RemoteRef>& link) {
    if (!link) return;
    service::server::spawn_server_feedback(pool.shared_from_this(), link->server_id, link->remote_id,
                                           core::media_server::PlaylistDeleteAction{});
}

namespace {

// The last path component (either separator) without its extension; a
// leading dot is part of the name.
std::string file_stem_label(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The colon matters only when no separator was found: "C:song.mp3" gives "song.mp3", while
    // "D:/a:b.mp3" keeps "a:b.mp3".
    if (const std::size_t colon = name.find(':'); slash == std::string_view::npos && colon != std::string_view::npos)
        name = name.substr(colon + 1);  // "C:name" names the file after its drive
    // Searched from the right, so "01. Intro.flac" gives "01. Intro".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return helper::string::utf8_lossy(name);
}

std::int64_t rounded_seconds(double d) {
    if (std::isnan(d)) return 0;
    const double r = std::round(d);
    // The bound is 2^63, the first double too large for int64, hence >= and not >. Casting such a
    // value would be undefined behaviour, so both ends are clamped, infinities included.
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::optional<M3uEntry> m3u_entry_for_track(const entity::PlaylistTrack& track) {
    if (!track.path || track.path->starts_with("remote://")) return std::nullopt;
    if (track.path->find_first_of("\r\n") != std::string::npos) return std::nullopt;
    M3uEntry entry;
    entry.duration = track.duration;
    entry.path = *track.path;
    // An artist without a title is not used; the label then comes from the file name.
    if (track.title && track.artist_name) entry.label = *track.artist_name + " - " + *track.title;
    else if (track.title) entry.label = *track.title;
    else entry.label = file_stem_label(*track.path);
    return entry;
}

std::string m3u8_text(const std::vector<M3uEntry>& entries) {
    std::string out = "#EXTM3U\n";
    for (const M3uEntry& e : entries) {
        std::string label = e.label;
        // A line break in a title would end the #EXTINF line early and leave the rest to be read
        // as a path.
        for (char& c : label)
            if (c == '\r' || c == '\n') c = ' ';
        // An unknown duration is written as -1 and a NaN one as 0. A duration of 214.6 with the
        // label "X - Y" gives "#EXTINF:215,X - Y".
        out += "#EXTINF:" + std::to_string(e.duration ? rounded_seconds(*e.duration) : -1) + "," + label + "\n";
        // Written as it stands: m3u_entry_for_track has already turned away paths with line
        // breaks, and entries built elsewhere must keep to that rule.
        out += e.path + "\n";
    }
    return out;
}

}  // namespace tavrelo::service::playlist
