// The storage page's work: bulk image jobs (also used by the library header),
// the rescan of every library, the artist-link repair, export, import with
// its preview, the application-data folder and the typed-word check.
import { get as read } from 'svelte/store';
import { errorText, invoke, listen, restartProgram, toasts, windowOp } from '$lib/stores/api';
import { counted, currentLocale, fill, formatCount, t, type Translate } from '$lib/stores/i18n';
import { libraryContentStore, libraryStore } from '$lib/stores/library';
import { settingsStore } from '$lib/stores/settings';
import { clearTrackLocations } from '$lib/library/trackLocations';
import { fileSizeLabel } from '$lib/library/text';
import { BASE_DIRECTORY } from '$lib/shell/directories';
import type { ArtistLinkRepairReport, CoverScanReport, ExportSummary, ImageCacheCleanReport, ImportSummary } from '$lib/generated/commands';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const tr = (): Translate => read(t);

// ------------------------------------------------------------ image jobs

/** The back end's record, as the command table describes it. */
export type FetchResult = CoverScanReport;

const fetchResult = (answer: Partial<CoverScanReport> | null | undefined): FetchResult => ({ found: num(answer?.found), errors: num(answer?.errors), cancelled: answer?.cancelled === true });

/** The toast of a finished fetch: success, or information when it was stopped. */
export function fetchNotice(translate: Translate, title: string, doneKey: string, result: FetchResult) {
  let message = counted(translate, result.cancelled ? 'library_head.fetch_stopped' : doneKey, result.found);
  if (result.errors > 0) message += fill(translate('library_head.fetch_retry'), { n: formatCount(result.errors) });
  return { type: result.cancelled ? 'info' : 'success', title, message };
}

export async function runImageJob(title: string, doneKey: string, job: () => Promise<FetchResult>): Promise<void> {
  try {
    const result = await job();
    await libraryContentStore.refresh();
    toasts.push(fetchNotice(tr(), title, doneKey, result));
  } catch (error) {
    const text = errorText(error);
    if (text.includes('deja_en_cours')) toasts.push({ type: 'info', title, message: tr()('library_head.fetch_running') });
    else toasts.push({ type: 'error', title: tr()('notify.error'), message: text });
  }
}

export const fetchAllArtistImages = (force = false) =>
  runImageJob(tr()('library_head.artist_images'), 'library_head.artist_images_done', async () =>
    fetchResult(await invoke('fetch_all_artist_images', { force })));

/** Each library in turn; a cancelled one ends the run with what was found so far. */
export const fetchAllAlbumCovers = (libraryIds: number[]) =>
  runImageJob(tr()('library_head.covers'), 'library_head.covers_done', async () => {
    const total: FetchResult = { found: 0, errors: 0, cancelled: false };
    for (const libraryId of libraryIds) {
      const one = fetchResult(await invoke('fetch_all_album_covers', { libraryId }));
      total.found += one.found;
      total.errors += one.errors;
      if (one.cancelled) return { ...total, cancelled: true };
    }
    return total;
  });

export function cleanNotice(translate: Translate, answer: Partial<ImageCacheCleanReport> | null | undefined, locale = read(currentLocale)): string {
  const deleted = num(answer?.supprimes);
  const lighter = num(answer?.alleges);
  if (deleted === 0 && lighter === 0) return translate('settings.clean_images_none');
  return [
    counted(translate, 'settings.clean_images_deleted', deleted, {}, locale),
    counted(translate, 'settings.clean_images_lightened', lighter, {}, locale),
    fill(translate('settings.clean_images_freed'), { size: fileSizeLabel(num(answer?.liberes), locale) ?? '0' })
  ].join(' · ');
}

export async function cleanImageCache(): Promise<void> {
  try {
    const answer = await invoke('clean_image_cache');
    toasts.push({ type: 'success', title: tr()('settings.clean_images'), message: cleanNotice(tr(), answer) });
  } catch (error) {
    console.error('[images] nettoyage :', error);
    toasts.push({ type: 'error', title: tr()('notify.error'), message: errorText(error) });
  }
}

// -------------------------------------------------------------- libraries

/** Rescans each library in order; a cancelled rescan stops the ones after it. */
export async function rescanAll(libraryIds: number[]): Promise<void> {
  let cancelled = false;
  const unlisten = await listen('rescan-complete', (e) => {
    if (e.payload?.cancelled) cancelled = true;
  });
  try {
    for (const libraryId of libraryIds) {
      try {
        await invoke('rescan_library', { libraryId, countsOnly: true });
      } catch (error) {
        console.error('Rescan failed:', error);
      }
      clearTrackLocations();
      if (cancelled) break;
    }
  } finally {
    unlisten();
  }
}

export function repairNotice(translate: Translate, answer: Partial<ArtistLinkRepairReport> | null): string {
  const links = num(answer?.links_created);
  const fixed = num(answer?.main_artist_fixed);
  if (links === 0 && fixed === 0) return translate('settings.repair_links_none');
  return [
    `${counted(translate, 'settings.repair_links_links', links)} ${counted(translate, 'settings.repair_links_multi', num(answer?.tracks_multi))}`,
    counted(translate, 'settings.repair_links_artists', num(answer?.artists_created)),
    counted(translate, 'settings.repair_links_fixed', fixed)
  ].join(', ');
}

export async function repairArtistLinks(): Promise<void> {
  const title = tr()('settings.repair_links');
  try {
    const answer = await invoke('repair_artist_links', { libraryId: null });
    await libraryStore.refresh();
    toasts.push({ type: 'success', title, message: repairNotice(tr(), answer) });
  } catch (error) {
    console.error('Repair artist links failed:', error);
    toasts.push({ type: 'error', title, message: errorText(error) });
  }
}

// ----------------------------------------------------------------- backup

/** "tavrelo-2026-12-17.json": the date in UTC. */
export const exportFileName = (now: Date = new Date()) => `tavrelo-${now.toISOString().slice(0, 10)}.json`;

export const JSON_FILTER = (translate: Translate) => [{ name: translate('settings.export_file_type'), extensions: ['json'] }];

export function exportNotice(translate: Translate, answer: Partial<ExportSummary> | null | undefined): string {
  return (
    counted(translate, 'settings.export_done_settings', num(answer?.settings)) + ', ' +
    counted(translate, 'settings.backup_playlists', num(answer?.playlists)) +
    ' (' + counted(translate, 'settings.export_done_tracks', num(answer?.tracks)) + '), ' +
    counted(translate, 'settings.export_done_liked', num(answer?.liked))
  );
}

export async function exportBackup(): Promise<void> {
  const translate = tr();
  const path = await invoke<string | null>('plugin:dialog|save', {
    options: { title: translate('settings.export_dialog_title'), defaultPath: exportFileName(), filters: JSON_FILTER(translate) }
  });
  if (typeof path !== 'string' || path === '') return;
  try {
    const answer = await invoke('export_settings_and_playlists', { path });
    toasts.push({ type: 'success', title: translate('settings.export_done'), message: exportNotice(translate, answer) });
  } catch (error) {
    console.error('Export failed:', error);
    toasts.push({ type: 'error', title: translate('settings.export_failed'), message: errorText(error) });
  }
}

/** What an import would do or did, as the back end reports it. */
export type ImportReport = ImportSummary;

/** The report with every count a number and the samples a list of texts. */
export function readReport(answer: Partial<ImportSummary> | null | undefined): ImportReport {
  return {
    app_version: typeof answer?.app_version === 'string' ? answer.app_version : '',
    exported_at: typeof answer?.exported_at === 'string' ? answer.exported_at : '',
    missing_samples: Array.isArray(answer?.missing_samples) ? answer.missing_samples.filter((s: unknown) => typeof s === 'string') : [],
    settings: num(answer?.settings),
    settings_skipped: num(answer?.settings_skipped),
    profils_created: num(answer?.profils_created),
    playlists_created: num(answer?.playlists_created),
    playlists_replaced: num(answer?.playlists_replaced),
    playlists_skipped: num(answer?.playlists_skipped),
    liked: num(answer?.liked),
    tracks_matched_by_path: num(answer?.tracks_matched_by_path),
    tracks_matched_by_tags: num(answer?.tracks_matched_by_tags),
    tracks_missing: num(answer?.tracks_missing)
  };
}

/** The export's date in the interface language, or the text as it is when it is not a date. */
export function exportDate(text: string | undefined, locale = read(currentLocale)): string {
  if (!text) return '';
  const when = new Date(text);
  if (Number.isNaN(when.getTime())) return text;
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(when);
  } catch {
    return text;
  }
}

/** Opens the chooser and reads the chosen export; null when none was chosen. */
export async function chooseImport(): Promise<{ path: string; report: ImportReport } | null> {
  const translate = tr();
  const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { title: translate('settings.import_dialog_title'), multiple: false, directory: false, filters: JSON_FILTER(translate) }
  });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof path !== 'string' || path === '') return null;
  try {
    return { path, report: readReport(await invoke('preview_import', { path })) };
  } catch (error) {
    console.error('Preview failed:', error);
    toasts.push({ type: 'error', title: translate('settings.import_rejected'), message: errorText(error) });
    return null;
  }
}

export function importNotice(translate: Translate, answer: Partial<ImportSummary> | null | undefined) {
  const r = readReport(answer);
  const parts = [
    counted(translate, 'settings.backup_playlists', r.playlists_created + r.playlists_replaced),
    counted(translate, 'settings.import_done_found', r.tracks_matched_by_path + r.tracks_matched_by_tags)
  ];
  if (r.tracks_missing > 0) parts.push(counted(translate, 'settings.import_done_missing', r.tracks_missing));
  return { type: r.tracks_missing > 0 ? 'info' : 'success', title: translate('settings.import_done'), message: parts.join(', ') };
}

/** Imports the previewed file; answers whether it went through. */
export async function runImport(path: string, replaceExisting: boolean): Promise<boolean> {
  const translate = tr();
  try {
    const answer = await invoke('import_settings_and_playlists', {
      path,
      options: { settings: true, playlists: true, liked: true, replace_existing: replaceExisting }
    });
    await settingsStore.init();
    await libraryContentStore.refresh();
    toasts.push(importNotice(translate, answer));
    return true;
  } catch (error) {
    console.error('Import failed:', error);
    toasts.push({ type: 'error', title: translate('settings.import_failed'), message: errorText(error) });
    return false;
  }
}

// ------------------------------------------------------------------- data

export const appDataFolder = () => invoke<string>('plugin:path|resolve_directory', { directory: BASE_DIRECTORY.AppData });

export const openFolder = (path: string) => invoke('plugin:opener|open_path', { path });

/** The typed word must be the word itself: no other case, no space around it. */
export const typedWordMatches = (typed: string, word: string) => typed === word;

/** Deletes everything, then starts again; when the restart cannot be made the window closes. */
export async function resetApplication(): Promise<void> {
  await invoke('reset_application');
  try {
    await restartProgram();
  } catch (error) {
    console.error('[réinitialisation] redémarrage :', error);
    await windowOp('close').catch(() => window.close());
  }
}
