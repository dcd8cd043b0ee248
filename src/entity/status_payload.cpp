/*
 * Applies the codec macro to the status and event records of its header, and works out which audio
 * quality is in effect. The two parts are independent: the resolver only maps its two arguments to
 * a result and keeps no state.
 */
#include "entity/status_payload.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(RenderModeInfo)
TAVRELO_RECORD_CODEC(AudioQualityInfo)
TAVRELO_RECORD_CODEC(ReplayGainSettings)
TAVRELO_RECORD_CODEC(CoverScanReport)
TAVRELO_RECORD_CODEC(ImageFetchProgressEvent)
TAVRELO_RECORD_CODEC(AlbumCoverReadyEvent)
TAVRELO_RECORD_CODEC(ArtistImageReadyEvent)
TAVRELO_RECORD_CODEC(ComposerImageReadyEvent)
TAVRELO_RECORD_CODEC(ImageFetchCompleteEvent)
TAVRELO_RECORD_CODEC(MigrationProgressEvent)
TAVRELO_RECORD_CODEC(PreparingProgressEvent)
TAVRELO_RECORD_CODEC(AudioOutputLostEvent)
TAVRELO_RECORD_CODEC(ArtistCheckProgressEvent)
TAVRELO_RECORD_CODEC(ArtistCheckDoneEvent)
TAVRELO_RECORD_CODEC(ArtistCheckRun)
TAVRELO_RECORD_CODEC(ArtistCheckRule)
TAVRELO_RECORD_CODEC(ArtistCheckReport)
TAVRELO_RECORD_CODEC(WindowSize)
TAVRELO_RECORD_CODEC(WindowPoint)
TAVRELO_RECORD_CODEC(DragPositionEvent)
TAVRELO_RECORD_CODEC(DragDropEvent)
TAVRELO_RECORD_CODEC(UpdaterStartedData)
TAVRELO_RECORD_CODEC(UpdaterStarted)
TAVRELO_RECORD_CODEC(UpdaterChunkData)
TAVRELO_RECORD_CODEC(UpdaterChunk)
TAVRELO_RECORD_CODEC(UpdaterFinished)
TAVRELO_RECORD_CODEC(UpdaterProgressEvent)
TAVRELO_RECORD_CODEC(ImageCacheCleanReport)
TAVRELO_RECORD_CODEC(PlatformFeatures)
TAVRELO_RECORD_CODEC(LightEffectsAuto)

ResolvedAudioQuality resolve_audio_quality(AudioQualityProfile setting, std::uint64_t cpu_cores) noexcept {
    // Every enumerator has its own case and there is no default, so a compiler that warns about
    // unhandled enumerators can point here when a profile is added. An explicit choice returns at
    // once, whatever the core count.
    switch (setting) {
        case AudioQualityProfile::High:
            return ResolvedAudioQuality::High;
        case AudioQualityProfile::Medium:
            return ResolvedAudioQuality::Medium;
        case AudioQualityProfile::Low:
            return ResolvedAudioQuality::Low;
        case AudioQualityProfile::Minimal:
            return ResolvedAudioQuality::Minimal;
        case AudioQualityProfile::Auto:
            break;
    }
    // Reached for Auto: 4 cores give High, 3 give Medium, and a count of 0 also gives Medium. Low
    // and Minimal come only from an explicit setting.
    return cpu_cores >= 4 ? ResolvedAudioQuality::High : ResolvedAudioQuality::Medium;
}

}  // namespace tavrelo::entity
