/*
 * Turns each look-up of the tag editor into a job on the blocking pool. A command first moves or
 * copies what it needs out of its arguments, the job then picks the MusicBrainz or the Deezer
 * client by the source, and answer_on_pool writes the result as JSON. Both searches share one
 * template, and the two argument readers reject bad values under the key they came from.
 */
#include "commands/tags/metadata_command.hpp"

#include <variant>

#include "core/metadata/deezer.hpp"
#include "core/metadata/matching.hpp"
#include "core/metadata/musicbrainz.hpp"
#include "entity/metadata_match.hpp"
#include "entity/online.hpp"
#include "helper/string/unicode.hpp"
#include "commands/tags/pool_answer.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::tags {

namespace {

namespace md = core::metadata;
using entity::MetadataSource;
using helper::task::on_blocking_pool;



// The flag is settled at compile time, so each instantiation's lambda deduces its return type from
// one pair of calls and track hits and album hits may be different types.
template <bool Tracks>
boost::asio::awaitable<Json> search(MetadataSearchArgs args) {
    const MetadataSource source = args.source.value;
    // The trimmed text is what is tested for blankness and what is sent, so surrounding spaces
    // never reach the source.
    std::string query(helper::string::trim_white_space(args.query));
    // Only a missing limit becomes the default of 8; a given 0 is passed on as 0.
    const std::uint32_t limit = args.limit ? args.limit->value : kDefaultSearchLimit;
    if (query.empty()) co_return boost::json::array();
    auto asking = answer_on_pool([source, query, limit] {
        if constexpr (Tracks) {
            return source == MetadataSource::Musicbrainz ? md::configured_musicbrainz_client().search_recordings(query, limit)
                                                         : md::configured_deezer_client().search_tracks(query, limit);
        } else {
            return source == MetadataSource::Musicbrainz ? md::configured_musicbrainz_client().search_releases(query, limit)
                                                         : md::configured_deezer_client().search_albums(query, limit);
        }
    });
    co_return co_await std::move(asking);
}

// Empties the release it is given. The values are matched by position, so their order must follow
// the fields of MatchedRelease.
entity::MatchedRelease matched_release(entity::ReleaseDetails&& release) {
    return {std::move(release.id),    std::move(release.title),     std::move(release.artist), std::move(release.year),
            std::move(release.genre), std::move(release.cover_url), std::move(release.tracks)};
}

}  // namespace

SourceArg SourceArg::read_argument(const CommandArgs& in, std::string_view key) {
    try {
        return {entity::record::enum_from_json<MetadataSource>(in.required(key))};
    } catch (const entity::record::RecordError& e) {
        in.fail(key, e.what());
    }
}

SearchLimit SearchLimit::read_argument(const CommandArgs& in, std::string_view key) {
    // Read as 64 bits so that the range can be checked before narrowing: a cast alone would turn
    // -1 into 4294967295 and 4294967296 into 0.
    const std::int64_t limit = in.int64(key);
    if (limit < 0 || limit > std::numeric_limits<std::uint32_t>::max())
        in.fail(key, "invalid value: integer `" + std::to_string(limit) + "`, expected u32");
    return {static_cast<std::uint32_t>(limit)};
}

boost::asio::awaitable<Json> metadata_search_tracks(CommandContext&, MetadataSearchArgs args) {
    auto searching = search<true>(std::move(args));
    co_return co_await std::move(searching);
}

boost::asio::awaitable<Json> metadata_search_albums(CommandContext&, MetadataSearchArgs args) {
    auto searching = search<false>(std::move(args));
    co_return co_await std::move(searching);
}

boost::asio::awaitable<Json> metadata_track_values(CommandContext&, MetadataTrackValuesArgs args) {
    const MetadataSource source = args.source.value;
    std::string id = std::move(args.track_id);
    auto asking = answer_on_pool([source, id] {
        // Any source other than MusicBrainz goes to Deezer, here as in the other look-ups; a third
        // source would need its own branch in each of them.
        return source == MetadataSource::Musicbrainz ? md::configured_musicbrainz_client().track_values(id)
                                                     : md::configured_deezer_client().track_values(id);
    });
    co_return co_await std::move(asking);
}

boost::asio::awaitable<Json> metadata_match_album(CommandContext&, MetadataMatchAlbumArgs args) {
    const MetadataSource source = args.source.value;
    std::string album_id = std::move(args.album_id);
    auto tracks = std::move(args.tracks);
    auto asking = answer_on_pool([source, album_id, tracks = std::move(tracks)] {
        auto release = source == MetadataSource::Musicbrainz ? md::configured_musicbrainz_client().fetch_release(album_id)
                                                             : md::configured_deezer_client().fetch_album(album_id);
        entity::AlbumMatchReport report;
        // Matching must come before matched_release, which moves the release's tracks into the
        // report.
        report.matches = md::match_album_tracks(tracks, release.tracks);
        report.album = matched_release(std::move(release));
        return report;
    });
    co_return co_await std::move(asking);
}

}  // namespace tavrelo::commands::tags
