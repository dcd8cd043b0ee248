/*
 * Holds the fixed table of event names and payload types, built at compile time, and hands it out
 * as a read-only view. `tavrelo_invoke` prints the rows for `--list-events` and holds each emitted
 * payload to its row through `commands::answer_mismatch`. A payload type therefore has to be
 * written in the notation that function reads.
 */
#include "app/event_table.hpp"

#include <array>

namespace tavrelo {

namespace {

// Both columns are text, so swapped cells would still compile: the name comes first. Alternatives
// need the exact separator " | ": "AmpView | null" is cut into "AmpView" and "null", and a payload
// that fits either passes. A name belongs here once, since the driver checks a payload against
// every row of that name, not just the first.
constexpr auto kEvents = std::to_array<EventRow>({
    // Playback.
    {"playback-preparing", "boolean"},
    {"playback-preparing-progress", "PreparingProgressEvent"},
    {"playback-pipeline", "PipelineInfo"},
    {"playback-ended", "string"},
    {"playback-error", "PathError"},
    {"track-advanced", "string"},
    {"audio-output-lost", "AudioOutputLostEvent"},
    {"podcast-error", "string"},
    {"podcast-download-failed", "PathError"},
    {"server-play-error", "string"},
    {"smtc-command", "string"},
    {"smtc-seek", "number"},
    // Network players and amplifiers.
    {"network-player-error", "string"},
    {"network-player-lost", "string"},
    {"network-player-volume", "number"},
    {"amp-remote-state", "AmpView | null"},
    {"amp-remote-cover", "string | null"},
    // The catalogue: imports, rescans, batches, covers and portraits.
    {"import-start", "ImportStartEvent"},
    {"import-listing", "ImportListingEvent"},
    {"import-progress", "ImportProgressEvent"},
    {"import-complete", "ImportCompleteEvent"},
    {"import-search-index", "ImportSearchIndexEvent"},
    {"rescan-start", "RescanStartEvent"},
    {"rescan-progress", "RescanProgressEvent"},
    {"rescan-complete", "RescanCompleteEvent"},
    {"library-dirs-unavailable", "LibraryDirsUnavailableEvent"},
    {"batch-progress", "BatchProgressEvent"},
    {"batch-done", "BatchDoneEvent"},
    {"migration-progress", "MigrationProgressEvent"},
    {"album-cover-progress", "ImageFetchProgressEvent"},
    {"album-cover-ready", "AlbumCoverReadyEvent"},
    {"album-cover-complete", "ImageFetchCompleteEvent"},
    {"artist-image-progress", "ImageFetchProgressEvent"},
    {"artist-image-ready", "ArtistImageReadyEvent"},
    {"artist-image-complete", "ImageFetchCompleteEvent"},
    {"composer-image-ready", "ComposerImageReadyEvent"},
    {"artist-check-progress", "ArtistCheckProgressEvent"},
    {"artist-check-done", "ArtistCheckDoneEvent"},
    // Podcasts, radio, offline copies.
    {"podcast-downloaded", "number"},
    {"podcasts-updated", "number"},
    {"radio-titles-updated", "number"},
    {"radios-recent-updated", "number"},
    {"offline-changed", "null"},
    // The window shell.
    {"cli-command", "string"},
    {"window-resized", "WindowSize"},
    {"window-moved", "WindowPoint"},
    {"drag-enter", "DragPositionEvent"},
    {"drag-over", "DragPositionEvent"},
    {"drag-leave", "null"},
    {"drag-drop", "DragDropEvent"},
    {"updater-progress", "UpdaterProgressEvent"},
});

}  // namespace

// The span points into static storage, so a caller may keep it for the whole run and read it from
// any thread without a lock.
std::span<const EventRow> event_table() noexcept { return kEvents; }

}  // namespace tavrelo
