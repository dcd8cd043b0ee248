// The rename dialog's pieces: the tokens and preset patterns, the patterns
// remembered per mode, and what the preview's moves mean for the user.
import type { Translate } from '$lib/stores/i18n';
import type { RenamePlan, RenamePreview } from '$lib/generated/commands';

export const TOKENS = ['artist', 'albumartist', 'album', 'title', 'year', 'genre', 'track', 'disc', 'composer', 'ext'] as const;

export type RenameMode = 'name' | 'tree';
export interface Preset {
  id: string;
  mode: RenameMode;
  pattern: string;
}
export const PRESETS: Preset[] = [
  { id: 'track_title', mode: 'name', pattern: '{track:02} - {title}.{ext}' },
  { id: 'track_artist_title', mode: 'name', pattern: '{track:02}. {artist} - {title}.{ext}' },
  { id: 'artist_title', mode: 'name', pattern: '{artist} - {title}.{ext}' },
  { id: 'disc_track_title', mode: 'name', pattern: '[{disc}-]{track:02} - {title}.{ext}' },
  { id: 'tree_artist_album', mode: 'tree', pattern: '{albumartist|artist}/{album}/{track:02} - {title}.{ext}' },
  { id: 'tree_artist_album_year', mode: 'tree', pattern: '{albumartist|artist}/{album} ({year})/{track:02} - {title}.{ext}' },
  { id: 'tree_genre_artist_album', mode: 'tree', pattern: '{genre}/{albumartist|artist}/{album}/{track:02} - {title}.{ext}' },
  { id: 'tree_artist_album_disc', mode: 'tree', pattern: '{albumartist|artist}/{album}/[{disc}-]{track:02} - {title}.{ext}' }
];
export const presetsOf = (mode: RenameMode) => PRESETS.filter((p) => p.mode === mode);

export const STORAGE_KEYS: Record<RenameMode, string> = { name: 'tavrelo:rename-pattern', tree: 'tavrelo:tree-pattern' };

export function storedPattern(mode: RenameMode, storage: Pick<Storage, 'getItem'> | null = globalThis.localStorage ?? null): string {
  let kept: string | null = null;
  try {
    kept = storage?.getItem(STORAGE_KEYS[mode]) ?? null;
  } catch {
    kept = null;
  }
  return kept || presetsOf(mode)[0].pattern;
}

export function storePattern(mode: RenameMode, pattern: string, storage: Pick<Storage, 'setItem'> | null = globalThis.localStorage ?? null) {
  try {
    storage?.setItem(STORAGE_KEYS[mode], pattern);
  } catch {
    // a full or refused storage only loses the memory of the pattern
  }
}

/** The pattern with "{token}" in place of the selection; the cursor goes after it. */
export function insertToken(pattern: string, start: number | null, end: number | null, token: string): { pattern: string; cursor: number } {
  const from = start ?? pattern.length;
  const to = end ?? from;
  const inserted = `{${token}}`;
  return { pattern: pattern.slice(0, from) + inserted + pattern.slice(to), cursor: from + inserted.length };
}

/** The back end's record, as the command table describes it. */
export type PreviewMove = RenamePreview;
/** The back end's record, as the command table describes it. */
export type Preview = RenamePlan;

export const changeable = (preview: Preview | null): PreviewMove[] => (preview?.moves ?? []).filter((m) => !m.blocked && !m.unchanged);

export const chosenMoves = (preview: Preview | null, leftOut: Set<string>): PreviewMove[] => changeable(preview).filter((m) => !leftOut.has(m.from));

/** Why a blocked move cannot be made: its issues, then the empty fields. */
export function blockedText(move: PreviewMove, tr: Translate): string {
  const issues = move.issues.map((i) => tr(`rename.issue.${i}`)).join(' · ');
  if (!move.missing.length) return issues;
  return `${issues}: ${move.missing.map((m) => tr(`rename.field.${m}`)).join(', ')}`;
}
