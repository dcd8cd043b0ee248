/*
 * Builds one tab-separated text that lists the fields of the entity records. The record types are
 * named as template arguments, and each list is unfolded into calls of record::describe_record,
 * which append to one shared string, so the order of the arguments is the order of the output. The
 * header line has to be written first, and describe_row_and_payload_records adds its part at the
 * end. This code keeps nothing between calls; each call builds the text anew.
 */
#include "entity/records.hpp"

#include "entity/batch.hpp"
#include "entity/batch_event.hpp"
#include "entity/browse.hpp"
#include "entity/catalogue_row.hpp"
#include "entity/curation.hpp"
#include "entity/device.hpp"
#include "entity/export.hpp"
#include "entity/library.hpp"
#include "entity/media_controls.hpp"
#include "entity/metadata_match.hpp"
#include "entity/online.hpp"
#include "entity/profile.hpp"
#include "entity/queue.hpp"
#include "entity/radio.hpp"
#include "entity/record/codec.hpp"
#include "entity/row_payload_records.hpp"
#include "entity/smart_rules.hpp"
#include "entity/tag_edit.hpp"
#include "entity/tag_preview.hpp"

namespace tavrelo::entity {

namespace {

// Every record, family by family; a new record is added here too.
template <class... T>
void describe(std::string& out) {
    (record::describe_record<T>(out), ...);
}

}  // namespace

std::string describe_records() {
    // These seven titles must match the seven cells that record::detail::describe_line writes, in
    // number and order; a column added in one place alone would shift the table.
    std::string out = "record\tforms\tfield\tjson_key\tcolumn\ttype\tnotes\n";
    // The comma fold runs from left to right, so moving a name in a list moves its lines in the
    // output. Leaving a type out still compiles, and nothing in this function notices: its lines
    // are just absent.
    describe<Library, LibraryCreate, LibraryDir, LibraryCacheEntry, LibraryCacheCreate, TrackListView, TrackView,
             LibraryAlbum, LibraryAlbumDetail, ArtistSummary, LibraryAlbumArtist, TrackPage>(out);
    // The split into several calls follows the families and does not show in the text, as one long
    // list in the same order would give the same lines.
    describe<AlbumGridGenre, AlbumGridYear, AlbumGridPage, HomeYearTracks, HomeAlbums>(out);
    describe<TrackDetails, LibraryAlbumRow>(out);
    describe<LibraryOverview, NameCount, TopPlayedTrack, LibraryStats, SearchResult, PlayStats, LibraryPinItem,
             FolderNode>(out);
    describe<ArtistSplitRule, TrackArtistText, AlbumMergeTrack, AlbumIdentityTrack, TrackFileFacts, TrackBrief,
             TrackRef, AlbumFormatRow, TrackLinkRow, ArtistRef>(out);
    describe<Profil, CreateProfilPayload, UpdateProfilPayload, Playlist, PlaylistTrack, RuleOperator, RuleFieldView, RuleVocabulary>(out);
    describe<SmartRule, SmartRuleGroup, SmartRuleLimit, SmartRuleTree>(out);
    describe<QueueTrack, QueueState, TrackRecordByPath, RecentFile, LikedTrack>(out);
    describe<MediaMetadataPayload, MediaPlaybackPayload>(out);
    describe<ExportTrackRef, ExportPlaylist, ExportProfil, ExportBundle, ImportOptions, ImportSummary>(out);
    describe<StreamVariant, RadioResult, RecentRadio, RadioTitle, RadioLiveStatus, DirectoryPodcast>(out);
    describe<ImageSlotPayload, TagEditPayload, TagEditItem, EditableTags, TagWritability, EmbeddedImage,
             AttachedImage, FileTagDetails>(out);
    describe<PreparedImage, DownloadedImage, FileTags, BatchProgressEvent, BatchDoneEvent, LocalTrackPayload,
             MatchedRelease, AlbumMatchReport>(out);
    describe<MoveOptions, RenamePreview, RenamePlan, PathError, BatchResult, BatchJournal>(out);
    describe<Lyrics, RecordingCandidate, ReleaseCandidate, ReleaseTrack, ReleaseDetails, TrackTagValues, ScrobbleAccount,
             ScrobbleStatus, QueuedListen>(out);
    describe<AudioDevice, OutputDeviceRef, DeviceCapabilities, NegotiatedFormatInfo, PipelineInfo, NetworkRenderer, DlnaServerStatus, DlnaSettingsView, Amp, AmpCommand, AmpPower, AmpVolume,
             AmpVolumeStep, AmpMute, AmpInput, AmpMode, AmpBass, AmpTreble, AmpNav, AmpNetSelect, AmpTransport,
             AmpStatus, AmpLine, IdName, ToneRange, AmpCaps, NetState, AmpState, AmpView, OfflineTrackStatus, ServerLibrary>(out);
    // Appends to the same string, so its records come after all those named above.
    describe_row_and_payload_records(out);
    return out;
}

}  // namespace tavrelo::entity
