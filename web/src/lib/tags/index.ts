// The tag-editing client in one place, for the editors and dialogs that share
// it: fields and diffs, commands and the batch store, the workshop store, the
// online catalogues and the small form widgets.
export {
  TAG_FIELDS,
  NUMERIC_FIELDS,
  ESSENTIAL_FIELDS,
  MIXED,
  PICTURE_TYPES,
  FRONT_COVER,
  commonValues,
  diffMulti,
  diffSingle,
  pictureTypeLabel,
  imagesFromFile,
  imageSlotsPayload,
  imagesSignature,
  setFrontCover,
  formatBytes,
  collapseSpaces,
  titleCase,
  valuesFrom,
  isTagField,
  type TagField as TagFieldName,
  type TagValues,
  type CommonValue,
  type PictureSlot,
  type ImageSlotPayload,
  type EmbeddedPicture
} from './fields';
export {
  readTrackTags,
  readTrackImages,
  prepareImage,
  prepareImageFromUrl,
  readWorkshopTracks,
  canWriteTags,
  writeTrackTags,
  writeTagsBatch,
  writeTagsEach,
  cancelBatch,
  fileName,
  type TagEdit,
  type TagEditItem
} from './client';
export {
  batchStore,
  createBatchStore,
  listenBatchEvents,
  skippedCount,
  progressPercent,
  type BatchState,
  type BatchProgress,
  type BatchReport,
  type BatchFailure,
  type Retry
} from './batch';
export { tagWorkshop, createTagWorkshop, valueOf, isEdited, hasChanges, missingEssential, UNDO_LIMIT, type WorkshopRow, type WorkshopState } from './workshop';
export {
  metadataSource,
  SOURCES,
  CATALOGUE_FIELDS,
  searchAlbums,
  searchTracks,
  trackValues,
  matchAlbum,
  releaseTrackTags,
  formatDuration,
  sourceLabel,
  type SourceId
} from './metadata';
export { default as TagField } from './TagField.svelte';
export { default as ErrorBar } from './ErrorBar.svelte';
export { default as ConfirmBar } from './ConfirmBar.svelte';
export { default as OnlineCompletionDialog } from './OnlineCompletionDialog.svelte';
