/*
 * Instantiates the podcast records' codecs and wraps row decoding in plain functions, so callers
 * need not include codec.hpp. Sizes of downloads come from the disk, so fill_download_sizes runs
 * after the rows are decoded.
 */
#include "entity/podcast_row.hpp"

#include <filesystem>
#include <system_error>

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(Podcast)
TAVRELO_RECORD_CODEC(PodcastEpisode)
TAVRELO_RECORD_CODEC(LatestEpisode)
TAVRELO_RECORD_CODEC(EpisodeBrief)
TAVRELO_RECORD_CODEC(FeedPreview)
TAVRELO_RECORD_CODEC(OpmlImportResult)
TAVRELO_RECORD_CODEC(DownloadedEpisode)
TAVRELO_RECORD_CODEC(Chapter)
TAVRELO_RECORD_CODEC(EpisodePlayInfo)
TAVRELO_RECORD_CODEC(PodcastFeedState)

Podcast decode_podcast_row(const helper::database::Row& row) { return record::from_row<Podcast>(row); }
PodcastEpisode decode_podcast_episode_row(const helper::database::Row& row) {
    return record::from_row<PodcastEpisode>(row);
}
EpisodePlayInfo decode_episode_play_info_row(const helper::database::Row& row) {
    return record::from_row<EpisodePlayInfo>(row);
}
PodcastFeedState decode_podcast_feed_state_row(const helper::database::Row& row) {
    return record::from_row<PodcastFeedState>(row);
}

void fill_download_sizes(std::vector<DownloadedEpisode>& episodes) {
    for (auto& episode : episodes) {
        std::error_code ec;
        // The error_code overload reports a missing file through ec instead of throwing, so one
        // bad path does not stop the loop.
        const auto size = std::filesystem::file_size(episode.file_path, ec);
        // On failure file_size returns the largest uintmax_t, which must not reach the record.
        episode.size = ec ? 0 : static_cast<std::uint64_t>(size);
    }
}

}  // namespace tavrelo::entity
