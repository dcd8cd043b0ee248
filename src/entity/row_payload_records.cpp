/*
 * Appends the description lines of the row and payload records to one string that the caller owns.
 * A single function walks fixed lists of types, and a small template hands each type in turn to
 * the record codec. Nothing is registered at run time: a type is described here only when a list
 * names it, so a new record needs its header included and its name added.
 */
#include "entity/row_payload_records.hpp"

#include "entity/browse_payload.hpp"
#include "entity/catalogue_row.hpp"
#include "entity/media_server_row.hpp"
#include "entity/playlist_payload.hpp"
#include "entity/podcast_row.hpp"
#include "entity/radio_station.hpp"
#include "entity/record/codec.hpp"
#include "entity/report_payload.hpp"
#include "entity/server_probe.hpp"
#include "entity/split_rule_map.hpp"
#include "entity/status_payload.hpp"

namespace tavrelo::entity {

namespace {

// The comma fold calls describe_record once per type from left to right, so the output follows the
// order in which the types are named.
template <class... T>
void describe_family(std::string& out) {
    (record::describe_record<T>(out), ...);
}

}  // namespace

void describe_row_and_payload_records(std::string& out) {
    describe_family<TrackFormatInfo, FolderEntry, PathTrackRow, FolderPreview, ComposerSummary, TagKeyCount, MixGenre, LetterOffset,
             CoverCandidate, SidebarCover, AlbumMatch>(out);
    describe_family<Podcast, PodcastEpisode, LatestEpisode, EpisodeBrief, DownloadedEpisode, Chapter, RadioStation,
             MediaServerRow>(out);
    describe_family<RenderModeInfo, AudioQualityInfo, ReplayGainSettings, CoverScanReport, ImageCacheCleanReport, PlatformFeatures, LightEffectsAuto>(out);
    describe_family<ImageFetchProgressEvent, AlbumCoverReadyEvent, ArtistImageReadyEvent, ComposerImageReadyEvent,
             ImageFetchCompleteEvent, MigrationProgressEvent>(out);
    describe_family<PreparingProgressEvent, AudioOutputLostEvent, ArtistCheckProgressEvent, ArtistCheckDoneEvent, ArtistCheckRun, ArtistCheckRule, ArtistCheckReport,
             WindowSize, WindowPoint, DragPositionEvent, DragDropEvent>(out);
    // UpdaterProgressEvent is the variant over UpdaterStarted, UpdaterChunk and UpdaterFinished,
    // and is named beside its alternatives and the data records two of them carry.
    describe_family<UpdaterStartedData, UpdaterStarted, UpdaterChunkData, UpdaterChunk, UpdaterFinished, UpdaterProgressEvent>(out);
    // RescanProgress, ImportListed and ImportFileDone from the same header are left out because
    // they have no TAVRELO_RECORD declaration.
    describe_family<M3uImportReport, ScanCounts, ArtistLinkRepairReport, AuditIssue, AuditSummary, BatchFailure, ImportListingEvent, ImportProgressEvent, ImportStartEvent,
             ImportCompleteEvent, ImportSearchIndexEvent, RescanProgressEvent, RescanStartEvent,
             RescanCompleteEvent, RemountSuggestion, UnavailableDir, LibraryDirsUnavailableEvent>(out);
    describe_family<SplitDecisionEntry, ComposerSplitConfig>(out);
    describe_family<TrackLiked, ExportSummary, FeedPreview, OpmlImportResult, ServerProbeInfo, ServerProbeResult,
             DiscoveredServerRow>(out);
    describe_family<Artist, LibraryArtist, LibraryTrack, LibraryTrackArtist, LibraryFile>(out);
    describe_family<TrackDetailsPage, YearsArtistCount, YearsTrackPage>(out);
    describe_family<EpisodePlayInfo, PodcastFeedState, ServerCredentials>(out);
}

}  // namespace tavrelo::entity
