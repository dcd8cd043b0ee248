/*
 * Finds a track's lyrics in one blocking function, look_up_lyrics, which stops at the first source
 * that answers. The two commands at the end differ only in the refresh flag: both run that
 * function as a job on the blocking pool and turn its result into JSON or null. Failures are
 * weighed by stage: an unreadable cache row or .lrc just moves the search on, while a failed track
 * query, store or LRCLIB request ends it as a CommandError. Hits from outside the cache pass
 * through store_found_lyrics, so they are stored before they are answered.
 */
#include "commands/tags/lyrics_command.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "helper/files/bounded_read.hpp"
#include "core/lyrics/lrclib_client.hpp"
#include "core/lyrics/server_lyrics.hpp"
#include "core/metadata/web_service.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/lyrics_repository.hpp"
#include "repository/media_server_repository.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo::commands::tags {

namespace db = helper::database;
using entity::LyricsSource;

namespace {

constexpr const char* kTarget = "tavrelo_lib::commands::tags::lyrics_command";

struct LyricsTrack {
    entity::TrackDetails track;
};

// Goes from path to file row to track details, so the path must already be in the library. The
// connection handle lives only inside the try block: none is held while the caller then reads
// files or waits for a server.
LyricsTrack find_lyrics_track(db::Pool& pool, const std::string& path) {
    std::optional<entity::TrackDetails> track;
    try {
        auto conn = pool.acquire();
        auto file = repository::get_library_file(*conn, path);
        if (!file) throw CommandError("Fichier introuvable en base : " + path);
        track = repository::get_track_details_by_file(*conn, file->id);
    } catch (const db::DatabaseError& e) {
        throw CommandError(std::string("Lecture des paroles enregistrées impossible : ") + e.what());
    }
    if (!track) throw CommandError("Track introuvable pour ce fichier : " + path);
    return {std::move(*track)};
}

// Answers what upsert_lyrics returns, so a first look-up and a later cached one both hand out an
// entity that came from the repository.
entity::Lyrics store_found_lyrics(db::Pool& pool, repository::LyricsToStore found) {
    try {
        return repository::upsert_lyrics(pool, found);
    } catch (const db::DatabaseError& e) {
        throw CommandError(std::string("Enregistrement des paroles impossible : ") + e.what());
    }
}

void mark_lyrics_absent(db::Pool& pool, const std::string& track_id) {
    try {
        repository::mark_lyrics_missing(pool, track_id);
    } catch (const db::DatabaseError&) {
        // The next look-up asks again; nothing is lost.
    }
}

// True for a line whose first visible characters are a bracket and a digit. "  [00:12.00] Hello"
// counts, while "[ar:Someone]" does not, because a header tag has a letter after the bracket.
bool starts_with_time_tag(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r' ||
                             line.front() == '\v' || line.front() == '\f'))
        line.remove_prefix(1);
    return line.size() >= 2 && line[0] == '[' && line[1] >= '0' && line[1] <= '9';
}

}  // namespace

std::string sidecar_path(const std::string& track_path) {
    const std::size_t slash = track_path.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    // The last dot only starts an extension when it lies inside the file name and is not its first
    // character. "/m/v1.0/song" has its dot at 5 and its name at 8, so it becomes
    // "/m/v1.0/song.lrc"; "/m/.live" becomes "/m/.live.lrc".
    const std::size_t dot = track_path.find_last_of('.');
    if (dot != std::string::npos && dot > name_start) return track_path.substr(0, dot) + ".lrc";
    return track_path + ".lrc";
}

std::optional<SidecarLyrics> read_sidecar_lyrics(const std::string& track_path) {
    const std::string path = sidecar_path(track_path);
    std::string text;
    try {
        text = helper::files::read_bounded_text(path, helper::files::kMaxDocumentBytes);
    } catch (const helper::files::BoundedReadError&) {
        // A sidecar is optional, so every bounded-read failure counts as having none and the
        // look-up goes on to the next source.
        return std::nullopt;
    }
    // Trimming serves the blank test only; the text handed out keeps its white space and line
    // ends.
    if (!helper::string::is_valid_utf8(text) || helper::string::trim_white_space(text).empty()) return std::nullopt;
    bool synced = false;
    std::size_t start = 0;
    // One timed line is enough to make the whole text synchronised, so the scan stops there. When
    // the text ends in a newline, start reaches text.size() and the last turn sees an empty line,
    // which is still a valid substr.
    while (start <= text.size() && !synced) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        synced = starts_with_time_tag(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    if (synced) return SidecarLyrics{std::nullopt, std::move(text)};
    return SidecarLyrics{std::move(text), std::nullopt};
}

std::optional<entity::Lyrics> look_up_lyrics(db::Pool& pool, const std::string& path, bool refresh) {
    const auto [track] = find_lyrics_track(pool, path);
    // The row has to go first, or the second pass would answer it from the cache. That pass runs
    // with refresh false, so the recursion is one level deep. If the deletion fails the look-up
    // stops here instead of presenting old lyrics as refreshed.
    if (refresh) {
        try {
            repository::delete_lyrics(pool, track.id);
        } catch (const db::DatabaseError& e) {
            throw CommandError(std::string("Suppression des paroles enregistrées impossible : ") + e.what());
        }
        return look_up_lyrics(pool, path, false);
    }
    try {
        if (auto cached = repository::find_lyrics(pool, track.id)) return cached;
    } catch (const db::DatabaseError&) {
        // An unreadable row counts as none: the sources are asked.
    }
    if (auto sidecar = read_sidecar_lyrics(track.path))
        return store_found_lyrics(pool, {track.id, std::move(sidecar->plain), std::move(sidecar->synced), LyricsSource::Sidecar,
                            std::nullopt});

    const std::string artist = track.artist.value_or(std::string());
    // The server look-up gets the means to read a media server by id as a callback, which captures
    // the pool by reference and is used only during this blocking call.
    auto find_server = [&pool](std::int64_t id) { return repository::find_media_server(pool, id); };
    if (auto server = core::lyrics::fetch_server_lyrics(pool, path, artist, track.title, find_server))
        return store_found_lyrics(pool, {track.id, std::move(server->plain), std::move(server->synced), LyricsSource::Server,
                            std::nullopt});

    // The catalogue's placeholder for a missing artist is no artist: LRCLIB
    // would match it against any song of that title. A placeholder album is
    // left out of the query.
    if (artist.empty() || artist == service::library::kPlaceholderArtist || track.title.empty()) {
        // Without a usable artist and title there is nothing to ask LRCLIB, so the track is marked
        // as having no lyrics without a request.
        mark_lyrics_absent(pool, track.id);
        return std::nullopt;
    }
    std::optional<std::string> album = track.album;
    if (album && *album == service::library::kPlaceholderAlbum) album.reset();
    core::lyrics::LrclibQuery query{artist, track.title, std::move(album), core::lyrics::lrclib_duration(track.duration)};
    std::optional<core::lyrics::LrclibResponse> found;
    try {
        found = core::lyrics::fetch_lrclib_lyrics(core::lyrics::lrclib_http_get(), core::metadata::service_bases().lrclib,
                                                  query);
    } catch (const core::lyrics::LrclibError& e) {
        LOG_WARN(kTarget, "LRCLIB fetch failed for {}: {}", path, e.what());
        // A failed request says nothing about whether lyrics exist, so no absent mark is written
        // and a later look-up can ask again.
        throw CommandError(e.what());
    }
    if (!found) {
        // LRCLIB answered without a match: only now is the absence recorded.
        mark_lyrics_absent(pool, track.id);
        return std::nullopt;
    }
    // LRCLIB's own record id is stored with the lyrics; the sidecar and server branches have none
    // and pass nullopt.
    return store_found_lyrics(pool, {track.id, std::move(found->plain_lyrics), std::move(found->synced_lyrics), LyricsSource::Lrclib,
                        found->id});
}

namespace {

boost::asio::awaitable<Json> run_lyrics_look_up(CommandContext& ctx, std::string path, bool refresh) {
    // The job captures the pool handle, path and flag by value, so it does not reach back into ctx
    // from the pool's thread.
    auto pool = ctx.state->db;
    // Named job and awaitable: GCC 12 destroys the captures of a lambda
    // temporary inside a co_await expression twice.
    auto job = [pool, path = std::move(path), refresh] { return look_up_lyrics(*pool, path, refresh); };
    auto running = helper::task::on_blocking_pool(std::move(job));
    auto found = co_await std::move(running);
    if (!found) co_return nullptr;
    co_return entity::record::to_json(*found);
}

}  // namespace

boost::asio::awaitable<Json> get_lyrics(CommandContext& ctx, PathArgs args) {
    co_return co_await run_lyrics_look_up(ctx, std::move(args.path), false);
}

boost::asio::awaitable<Json> refresh_lyrics(CommandContext& ctx, PathArgs args) {
    co_return co_await run_lyrics_look_up(ctx, std::move(args.path), true);
}

}  // namespace tavrelo::commands::tags
