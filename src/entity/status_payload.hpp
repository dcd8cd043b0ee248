#pragma once
// The small status records that some settings and scan commands answer in
// place of a plain value: render mode, audio quality, replay gain and the
// report of a whole-library cover or portrait scan. Each is built by its
// command, written once as the command's answer, and never read back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/enum.hpp>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

enum class RenderMode { Auto, ForceGpu, ForceSoftware };
BOOST_DESCRIBE_ENUM(RenderMode, Auto, ForceGpu, ForceSoftware)
TAVRELO_ENUM(RenderMode, .texts = "auto force-gpu force-software")

struct RenderModeInfo {
    RenderMode mode = RenderMode::Auto;
    std::optional<std::string> virt_kind;  // the platform's virtualisation kind
    bool steamos = false;
    bool gpu_boot_failed = false;  // the last start with the GPU failed
    std::string dmabuf_mode;       // as stored: "auto", "on" or "off"
    bool dmabuf_active = false;
    bool nvidia = false;
};
BOOST_DESCRIBE_STRUCT(RenderModeInfo, (),
                      (mode, virt_kind, steamos, gpu_boot_failed, dmabuf_mode, dmabuf_active, nvidia))
TAVRELO_RECORD(RenderModeInfo)

// The stored choice (settings key `audio_quality_profile`).
enum class AudioQualityProfile { Auto, High, Medium, Low, Minimal };
BOOST_DESCRIBE_ENUM(AudioQualityProfile, Auto, High, Medium, Low, Minimal)
TAVRELO_ENUM(AudioQualityProfile, .texts = "auto high medium low minimal")

// The profile in effect.
enum class ResolvedAudioQuality { High, Medium, Low, Minimal };
BOOST_DESCRIBE_ENUM(ResolvedAudioQuality, High, Medium, Low, Minimal)
TAVRELO_ENUM(ResolvedAudioQuality, .texts = "high medium low minimal")

// The choice itself; for Auto, High on a machine with 4 or more logical
// processors and Medium below.
ResolvedAudioQuality resolve_audio_quality(AudioQualityProfile setting, std::uint64_t cpu_cores) noexcept;

struct AudioQualityInfo {
    AudioQualityProfile setting = AudioQualityProfile::Auto;
    ResolvedAudioQuality resolved = ResolvedAudioQuality::High;
    std::optional<std::string> virt_kind;
    std::uint64_t cpu_cores = 0;
};
BOOST_DESCRIBE_STRUCT(AudioQualityInfo, (), (setting, resolved, virt_kind, cpu_cores))
TAVRELO_RECORD(AudioQualityInfo)

struct ReplayGainSettings {
    std::string mode;       // as stored (`replay_gain_mode`): "track" or "album"
    float preamp_db = 0.0F;  // `replay_gain_preamp`; written in its shortest single-precision form
};
BOOST_DESCRIBE_STRUCT(ReplayGainSettings, (), (mode, preamp_db))
TAVRELO_RECORD(ReplayGainSettings)

struct CoverScanReport {
    std::uint32_t found = 0;   // images stored
    std::uint32_t errors = 0;  // items that failed
    bool cancelled = false;    // stopped by the job's cancellation flag
};
BOOST_DESCRIBE_STRUCT(CoverScanReport, (), (found, errors, cancelled))
TAVRELO_RECORD(CoverScanReport)

// The events of a fetch of album covers or of portraits: one item begun, one
// image stored, the fetch ended.
struct ImageFetchProgressEvent {
    std::uint64_t current = 0;  // from 1
    std::uint64_t total = 0;
    std::string name;  // the album's title, the artist's or composer's name
};
BOOST_DESCRIBE_STRUCT(ImageFetchProgressEvent, (), (current, total, name))
TAVRELO_RECORD(ImageFetchProgressEvent)

struct AlbumCoverReadyEvent {
    std::string album_id;
    std::string cover_url;
};
BOOST_DESCRIBE_STRUCT(AlbumCoverReadyEvent, (), (album_id, cover_url))
TAVRELO_RECORD(AlbumCoverReadyEvent)

struct ArtistImageReadyEvent {
    std::string artist_id;
    std::string image_url;
};
BOOST_DESCRIBE_STRUCT(ArtistImageReadyEvent, (), (artist_id, image_url))
TAVRELO_RECORD(ArtistImageReadyEvent)

struct ComposerImageReadyEvent {
    std::string name;
    std::string image_url;
};
BOOST_DESCRIBE_STRUCT(ComposerImageReadyEvent, (), (name, image_url))
TAVRELO_RECORD(ComposerImageReadyEvent)

struct ImageFetchCompleteEvent {
    std::uint32_t found = 0;
    std::uint64_t total = 0;
    std::uint32_t errors = 0;
    bool cancelled = false;
};
BOOST_DESCRIBE_STRUCT(ImageFetchCompleteEvent, (), (found, total, errors, cancelled))
TAVRELO_RECORD(ImageFetchCompleteEvent)

// One cover file moved into the cover store ("migration-progress").
struct MigrationProgressEvent {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint64_t percent = 0;
    std::string file_name;
};
BOOST_DESCRIBE_STRUCT(MigrationProgressEvent, (), (current, total, percent, file_name))
TAVRELO_RECORD(MigrationProgressEvent)

// Payload of "playback-preparing-progress": how much of a track preloaded
// into memory is decoded, in bytes of 32-bit samples.
struct PreparingProgressEvent {
    std::uint64_t decoded_bytes = 0;
    std::uint64_t total_bytes = 0;
};
BOOST_DESCRIBE_STRUCT(PreparingProgressEvent, (), (decoded_bytes, total_bytes))
TAVRELO_RECORD(PreparingProgressEvent)

// Payload of "audio-output-lost": the device that went away under the
// track and the one the output fell back to, if any.
struct AudioOutputLostEvent {
    std::string device;
    std::optional<std::string> fallback;
};
BOOST_DESCRIBE_STRUCT(AudioOutputLostEvent, (), (device, fallback))
TAVRELO_RECORD(AudioOutputLostEvent)

// Payload of "artist-check-progress": `done` of `total` names checked, the
// one in hand with its decision once made ("split", "whole", "unknown";
// empty before) and its parts, and the portraits known for the parts by
// their rule key. The run's first event, before any name, has no images.
struct ArtistCheckProgressEvent {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string name;
    std::string decision;
    std::vector<std::string> parts;
    std::optional<std::map<std::string, std::string>> images;
};
BOOST_DESCRIBE_STRUCT(ArtistCheckProgressEvent, (), (done, total, name, decision, parts, images))
TAVRELO_RECORD(ArtistCheckProgressEvent, .omit_when_absent = "images")

// Payload of "artist-check-done": the finished run, or why none finished.
struct ArtistCheckDoneEvent {
    std::optional<std::int64_t> run_id;
    std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(ArtistCheckDoneEvent, (), (run_id, error))
TAVRELO_RECORD(ArtistCheckDoneEvent)

// A run of the artist check as its report shows it.
struct ArtistCheckRun {
    std::int64_t id = 0;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;  // none while the run goes on
    std::int64_t checked = 0;
    std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(ArtistCheckRun, (), (id, started_at, finished_at, checked, error))
TAVRELO_RECORD(ArtistCheckRun)

// One artist name the check decided: its parts and where the decision came
// from ("tag", "musicbrainz", "user").
struct ArtistCheckRule {
    std::string name;
    std::vector<std::string> parts;
    std::string source;
};
BOOST_DESCRIBE_STRUCT(ArtistCheckRule, (), (name, parts, source))
TAVRELO_RECORD(ArtistCheckRule)

// The report of a run of the artist check (the latest when none is named):
// the names it split or kept whole, every name still undecided, how many of
// the run's were, and the portraits known for the names by rule key.
struct ArtistCheckReport {
    std::optional<ArtistCheckRun> run;
    std::vector<ArtistCheckRule> split;
    std::vector<ArtistCheckRule> whole;
    std::vector<ArtistCheckRule> unknown;
    std::uint64_t run_unknown = 0;
    std::map<std::string, std::string> images;
};
BOOST_DESCRIBE_STRUCT(ArtistCheckReport, (), (run, split, whole, unknown, run_unknown, images))
TAVRELO_RECORD(ArtistCheckReport)

// Payload of "window-resized": the window's inner size in logical pixels.
struct WindowSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
BOOST_DESCRIBE_STRUCT(WindowSize, (), (width, height))
TAVRELO_RECORD(WindowSize)

// A point in logical pixels: the window's position ("window-moved"), or
// where a drag is over the page.
struct WindowPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
BOOST_DESCRIBE_STRUCT(WindowPoint, (), (x, y))
TAVRELO_RECORD(WindowPoint)

// Payload of "drag-enter" and "drag-over".
struct DragPositionEvent {
    WindowPoint position;
};
BOOST_DESCRIBE_STRUCT(DragPositionEvent, (), (position))
TAVRELO_RECORD(DragPositionEvent)

// Payload of "drag-drop": the local paths dropped, and where.
struct DragDropEvent {
    WindowPoint position;
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(DragDropEvent, (), (position, paths))
TAVRELO_RECORD(DragDropEvent)

// Payload of "updater-progress", the download of an update told by its
// `event`: started (with the package's length when the server gave one), a
// chunk of bytes received since the last event, finished.
struct UpdaterStartedData {
    std::optional<std::uint64_t> content_length;
};
BOOST_DESCRIBE_STRUCT(UpdaterStartedData, (), (content_length))
TAVRELO_RECORD(UpdaterStartedData, .keys = kCamelCase)

struct UpdaterStarted {
    UpdaterStartedData data;
};
BOOST_DESCRIBE_STRUCT(UpdaterStarted, (), (data))
TAVRELO_RECORD(UpdaterStarted, .tag = "Started")

struct UpdaterChunkData {
    std::uint64_t chunk_length = 0;
};
BOOST_DESCRIBE_STRUCT(UpdaterChunkData, (), (chunk_length))
TAVRELO_RECORD(UpdaterChunkData, .keys = kCamelCase)

struct UpdaterChunk {
    UpdaterChunkData data;
};
BOOST_DESCRIBE_STRUCT(UpdaterChunk, (), (data))
TAVRELO_RECORD(UpdaterChunk, .tag = "Progress")

struct UpdaterFinished {};
BOOST_DESCRIBE_STRUCT(UpdaterFinished, (), ())
TAVRELO_RECORD(UpdaterFinished, .tag = "Finished")

using UpdaterProgressEvent = std::variant<UpdaterStarted, UpdaterChunk, UpdaterFinished>;
TAVRELO_VARIANT(UpdaterProgressEvent, .tag_key = "event")

// What a cleaning of the cover cache did.
struct ImageCacheCleanReport {
    std::uint32_t supprimes = 0;  // files removed
    std::uint32_t alleges = 0;    // files rewritten lighter
    std::uint64_t liberes = 0;    // bytes freed
};
BOOST_DESCRIBE_STRUCT(ImageCacheCleanReport, (), (supprimes, alleges, liberes))
TAVRELO_RECORD(ImageCacheCleanReport)

// What the platform offers, as `get_platform_features` answers it.
struct PlatformFeatures {
    bool flatpak = false;   // running inside a Flatpak sandbox
    bool exclusive = true;  // exclusive (bit-perfect) output exists here
    // The package manager owns the program: updates come with the system's.
    bool system_package = false;
};
BOOST_DESCRIBE_STRUCT(PlatformFeatures, (), (flatpak, exclusive, system_package))
TAVRELO_RECORD(PlatformFeatures)

// Whether the light visual effects are advised; `reason` only when they are.
struct LightEffectsAuto {
    bool light = false;
    std::optional<std::string> reason;
};
BOOST_DESCRIBE_STRUCT(LightEffectsAuto, (), (light, reason))
TAVRELO_RECORD(LightEffectsAuto)

}  // namespace tavrelo::entity
