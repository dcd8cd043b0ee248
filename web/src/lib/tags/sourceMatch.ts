// The choice of catalogue values for the files of the workshop: which file
// goes with which track of the release, what each field would become, and
// which of those changes (and which cover) the user keeps.
import { valueOf, type WorkshopRow } from './workshop';
import type { TagField } from './fields';
import { CATALOGUE_FIELDS, releaseTrackTags, type Match, type Proposal, type ReleaseTrack } from './metadata';

export type CellState = 'absent' | 'same' | 'differs';
export interface Cell {
  field: TagField;
  from: string;
  to: string;
  state: CellState;
}
export interface Pair {
  index: number;
  file: WorkshopRow;
  track: ReleaseTrack;
  doubtful: boolean;
  cells: Cell[];
  diffs: Cell[];
}
export interface RemoteCover {
  path: string;
  src: string;
  width: number;
  height: number;
}
export type Mode = 'fill' | 'all' | 'custom';

export const fieldKey = (path: string, field: string) => `${path} ${field}`;
export const coverKey = (path: string) => `${path} cover`;

export class SourceMatchModel {
  proposal: Proposal | null = null;
  chosen = new Set<string>();
  excluded = new Set<number>();
  opened = new Set<number>();
  remoteCover: RemoteCover | null = null;
  coverLoading = false;
  coverError: string | null = null;

  constructor(public files: WorkshopRow[]) {}

  /** Loads a proposal: exclusions and expansions reset, every empty field chosen. */
  load(proposal: Proposal) {
    this.proposal = proposal;
    this.excluded = new Set();
    this.opened = new Set();
    this.remoteCover = null;
    this.coverError = null;
    this.chosen = new Set(this.fillKeys(false));
  }

  /** The prepared release cover: the files without a cover get it by default. */
  setCover(cover: RemoteCover, forProposal: Proposal | null) {
    if (forProposal !== this.proposal) return;
    this.remoteCover = cover;
    for (const p of this.pairs) if (!p.file.cover) this.chosen.add(coverKey(p.file.path));
  }

  get pairs(): Pair[] {
    const proposal = this.proposal;
    if (!proposal) return [];
    const byKey = new Map(proposal.album.tracks.map((t) => [t.key, t]));
    const out: Pair[] = [];
    for (const m of proposal.matches) {
      if (m.confidence === 'rejected' || this.excluded.has(m.local_index) || m.remote_key == null) continue;
      const file = this.files[m.local_index];
      const track = byKey.get(m.remote_key);
      if (!file || !track) continue;
      const tags = releaseTrackTags(proposal.album, track);
      const cells: Cell[] = CATALOGUE_FIELDS.map((field) => {
        const from = valueOf(file, field).trim();
        const to = tags[field] ?? '';
        return { field, from, to, state: to === '' ? 'absent' : to === from ? 'same' : 'differs' };
      });
      out.push({ index: m.local_index, file, track, doubtful: m.confidence === 'doubtful', cells, diffs: cells.filter((c) => c.state === 'differs') });
    }
    return out;
  }

  get unmatched(): Match[] {
    const proposal = this.proposal;
    if (!proposal) return [];
    const keys = new Set(proposal.album.tracks.map((t) => t.key));
    return proposal.matches.filter((m) => m.confidence === 'rejected' || m.remote_key == null || !keys.has(m.remote_key) || this.excluded.has(m.local_index));
  }

  get picked(): (Cell & { path: string })[] {
    return this.pairs.flatMap((p) => p.diffs.filter((d) => this.chosen.has(fieldKey(p.file.path, d.field))).map((d) => ({ ...d, path: p.file.path })));
  }

  get coverPicked(): Pair[] {
    if (!this.remoteCover) return [];
    return this.pairs.filter((p) => this.chosen.has(coverKey(p.file.path)));
  }

  get changeCount(): number {
    return this.picked.length + this.coverPicked.length;
  }

  get fileCount(): number {
    return new Set([...this.picked.map((p) => p.path), ...this.coverPicked.map((p) => p.file.path)]).size;
  }

  /** Per field with diffs: the number of diffs and of chosen ones; the cover last. */
  get fieldSummary(): { field: TagField | 'cover'; total: number; picked: number }[] {
    const pairs = this.pairs;
    const out: { field: TagField | 'cover'; total: number; picked: number }[] = [];
    for (const field of CATALOGUE_FIELDS) {
      const keys = pairs.flatMap((p) => p.diffs.filter((d) => d.field === field).map(() => fieldKey(p.file.path, field)));
      if (keys.length) out.push({ field, total: keys.length, picked: keys.filter((k) => this.chosen.has(k)).length });
    }
    if (this.remoteCover) out.push({ field: 'cover', total: pairs.length, picked: pairs.filter((p) => this.chosen.has(coverKey(p.file.path))).length });
    return out;
  }

  fieldKeys(field: TagField): string[] {
    return this.pairs.filter((p) => p.diffs.some((d) => d.field === field)).map((p) => fieldKey(p.file.path, field));
  }

  coverKeys(): string[] {
    return this.remoteCover ? this.pairs.map((p) => coverKey(p.file.path)) : [];
  }

  /** The keys a mode chooses: empty fields (and covers of files without one), or everything. */
  fillKeys(all: boolean): string[] {
    const keys: string[] = [];
    for (const p of this.pairs) {
      for (const d of p.diffs) if (all || d.from === '') keys.push(fieldKey(p.file.path, d.field));
      if (this.remoteCover && (all || !p.file.cover)) keys.push(coverKey(p.file.path));
    }
    return keys;
  }

  applyMode(mode: Mode) {
    if (mode === 'custom') return;
    this.chosen = new Set(this.fillKeys(mode === 'all'));
  }

  /** All on → all off; else all on. */
  toggleKeys(keys: string[]) {
    const allOn = keys.length > 0 && keys.every((k) => this.chosen.has(k));
    for (const k of keys) {
      if (allOn) this.chosen.delete(k);
      else this.chosen.add(k);
    }
  }

  toggleKey(key: string) {
    if (this.chosen.has(key)) this.chosen.delete(key);
    else this.chosen.add(key);
  }

  toggleExcluded(index: number) {
    if (this.excluded.has(index)) this.excluded.delete(index);
    else this.excluded.add(index);
  }

  /** The mean score of the matches that are not rejected, as a whole percentage. */
  get fit(): number {
    const kept = (this.proposal?.matches ?? []).filter((m) => m.confidence !== 'rejected');
    if (kept.length === 0) return 0;
    return Math.round((kept.reduce((n, m) => n + m.score, 0) / kept.length) * 100);
  }
}

/** The editions that fit first (their count equals the files'), then the rest; the pre-chosen one. */
export function groupEditions<T extends { track_count: number }>(results: readonly T[], fileCount: number) {
  const fitting = results.filter((r) => r.track_count === fileCount);
  const others = results.filter((r) => r.track_count !== fileCount);
  return { fitting, others, chosen: fitting[0] ?? results[0] ?? null };
}

/** The pill of an edition: its track count against the files'. */
export function editionPill(trackCount: number, fileCount: number): { kind: 'equal' | 'extra' | 'short'; n: number; d: number } {
  const d = Math.abs(trackCount - fileCount);
  return { kind: trackCount === fileCount ? 'equal' : trackCount > fileCount ? 'extra' : 'short', n: trackCount, d };
}
