// Lyrics of the playing file: loading (one request per path at a time), the
// LRC parser and the look-up of the line at a playback time. The open state
// of the panel is remembered in local storage.
import { writable } from 'svelte/store';
import { invoke } from '../stores/api';

export interface LyricsRecord {
  source: string;
  plain: string;
  synced: string;
}

export interface LyricLine {
  timeMs: number;
  text: string;
}

const KEY = 'lyrics-panel-open';

function readOpen(): boolean {
  try {
    return localStorage.getItem(KEY) === 'true';
  } catch {
    return false;
  }
}

function createOpened() {
  const store = writable(readOpen());
  store.subscribe((open) => {
    try {
      localStorage.setItem(KEY, open ? 'true' : 'false');
    } catch {
      /* local storage is only a convenience */
    }
  });
  return {
    subscribe: store.subscribe,
    set: store.set,
    close: () => store.set(false),
    toggle: () => store.update((v) => !v)
  };
}

export const lyricsPanelOpened = createOpened();

const pending = new Map<string, Promise<LyricsRecord>>();

export function loadLyrics(path: string): Promise<LyricsRecord> {
  const existing = pending.get(path);
  if (existing) return existing;
  const request = (invoke('get_lyrics', { path }) as Promise<LyricsRecord>).finally(() => {
    if (pending.get(path) === request) pending.delete(path);
  });
  pending.set(path, request);
  return request;
}

export function refreshLyrics(path: string): Promise<LyricsRecord> {
  pending.delete(path);
  return (invoke('refresh_lyrics', { path }) as Promise<LyricsRecord>);
}

export const SOURCE_LABELS: Readonly<Record<string, string>> = {
  sidecar: 'mini.src_sidecar',
  lrclib: 'mini.src_lrclib',
  manual: 'mini.src_manual',
  server: 'mini.src_server'
};

const OFFSET = /^\[offset:\s*([+-]?\d+)\s*\]$/i;
const OFFSET_ANY = /^\[offset:/i;
const META = /^\[(ti|ar|al|au|length|by|re|ve):/i;
const TIME = /\[(\d+):(\d+)(?:[.:](\d+))?\]/g;
// Offsets beyond a day are damage, not timing.
const MAX_OFFSET_MS = 86_400_000;

function fractionMs(fraction: string | undefined): number {
  if (!fraction) return 0;
  if (fraction.length === 3) return Number(fraction);
  return Number(fraction.slice(0, 2).padEnd(2, '0')) * 10;
}

export function parseLrc(text: string | null | undefined): LyricLine[] {
  if (!text) return [];
  let offset = 0;
  const lines: LyricLine[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    if (OFFSET_ANY.test(line)) {
      const m = OFFSET.exec(line);
      const value = m ? Number(m[1]) : 0;
      offset = Number.isFinite(value) ? Math.max(-MAX_OFFSET_MS, Math.min(MAX_OFFSET_MS, value)) : 0;
      continue;
    }
    if (META.test(line)) continue;
    const times: number[] = [];
    let end = 0;
    for (const m of line.matchAll(TIME)) {
      times.push(Number(m[1]) * 60_000 + Number(m[2]) * 1000 + fractionMs(m[3]));
      end = (m.index ?? 0) + m[0].length;
    }
    if (!times.length) continue;
    const words = line.slice(end).trim();
    for (const timeMs of times) if (Number.isFinite(timeMs)) lines.push({ timeMs, text: words });
  }
  if (offset !== 0) for (const l of lines) l.timeMs = Math.max(0, l.timeMs + offset);
  return lines
    .map((l, i) => ({ l, i }))
    .sort((a, b) => a.l.timeMs - b.l.timeMs || a.i - b.i)
    .map((x) => x.l);
}

export function findLyricLine(lines: LyricLine[], timeMs: number): number {
  if (!lines.length || !(timeMs >= lines[0].timeMs)) return -1;
  let lo = 0;
  let hi = lines.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (lines[mid].timeMs <= timeMs) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// ---------------------------------------------------------------- backdrop

/** The panel's fallback gradients, picked by the path; the first also stands for no track. */
export const LYRICS_GRADIENTS = [
  'linear-gradient(160deg, #064e3b, #4c1d95 55%, #1e3a8a)',
  'linear-gradient(160deg, #7c2d12, #831843 55%, #312e81)',
  'linear-gradient(160deg, #134e4a, #1e3a8a 55%, #581c87)',
  'linear-gradient(160deg, #713f12, #7f1d1d 55%, #1e1b4b)',
  'linear-gradient(160deg, #1e3a8a, #0f766e 55%, #14532d)',
  'linear-gradient(160deg, #581c87, #9d174d 55%, #7c2d12)'
] as const;

export type LyricsBackdrop =
  | { kind: 'cover'; path: string }
  | { kind: 'image'; src: string }
  | { kind: 'gradient'; gradient: string };

const NO_CD_IMAGE = '/images/no-cd.png';
const WEB = /^https?:\/\//i;

/**
 * What the panel draws behind the lyrics: a stored cover file blurred
 * (through the blurred-cover widget), a web cover or the tags' first
 * picture blurred in place, else a gradient chosen from the path.
 */
export function lyricsBackdrop(path: string | null | undefined, cover: string | null | undefined, attached: string | null | undefined): LyricsBackdrop {
  if (path && cover && cover !== NO_CD_IMAGE && !cover.startsWith('data:')) {
    return WEB.test(cover) ? { kind: 'image', src: cover } : { kind: 'cover', path: cover };
  }
  if (path && attached && attached !== NO_CD_IMAGE) return { kind: 'image', src: attached };
  if (!path) return { kind: 'gradient', gradient: LYRICS_GRADIENTS[0] };
  let sum = 0;
  for (const ch of path) sum += ch.codePointAt(0) ?? 0;
  return { kind: 'gradient', gradient: LYRICS_GRADIENTS[sum % LYRICS_GRADIENTS.length] };
}
