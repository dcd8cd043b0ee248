// What's new: the features of each version as slides, the store that
// remembers whether this version's slides were seen or hidden, and the
// opening of the dialog (by the header button or once at start-up).
import { get as read, writable } from 'svelte/store';
import type { Component } from 'svelte';
import { INTERFACE_VERSION } from '$lib/settings/updater';
import { storageGet, storageSet } from '$lib/library/text';

export type SlideAction =
  | 'storage' | 'radios' | 'podcasts' | 'podcast_downloads' | 'online' | 'organize' | 'folders' | 'general' | 'composers';

export interface SlideLogo {
  icon: string;
  label: string;
}

export interface Slide {
  id: string;
  icon: string;
  colors: [string, string];
  satellites?: string[];
  logos?: SlideLogo[];
  action?: SlideAction;
  image?: string;
  /** Set on the slides of an earlier version shown after the current ones. */
  since?: string;
}

// The icons are the nearest glyphs of the one bundled set.
const TABLE: Record<string, Slide[]> = {
  '0.4.0': [
    {
      id: 'servers', icon: 'lucide:cloud', colors: ['#0ea5e9', '#6366f1'], action: 'storage',
      logos: ['Jellyfin', 'Navidrome', 'DLNA', 'Subsonic', 'TrueNAS', 'Synology'].map((label) => ({ icon: 'lucide:server', label }))
    },
    { id: 'sources', icon: 'lucide:layers', colors: ['#8b5cf6', '#0ea5e9'], satellites: ['lucide:hard-drive', 'lucide:cloud', 'lucide:library'] },
    {
      id: 'radios', icon: 'lucide:radio', colors: ['#f97316', '#e11d48'], action: 'radios',
      logos: [
        { icon: 'lucide:globe', label: 'Radio Browser' }, { icon: 'lucide:history', label: 'Historique' },
        { icon: 'lucide:audio-lines', label: 'AAC · MP3 · HLS' }, { icon: 'lucide:cast', label: 'UPnP' },
        { icon: 'lucide:speaker', label: 'Sonos' }, { icon: 'lucide:type', label: 'Titre en direct' }
      ]
    },
    {
      id: 'podcasts', icon: 'lucide:podcast', colors: ['#8b5cf6', '#c026d3'], action: 'podcasts',
      logos: [
        { icon: 'lucide:podcast', label: 'Apple Podcasts' }, { icon: 'lucide:rss', label: 'RSS' },
        { icon: 'lucide:trophy', label: 'Top 100' }, { icon: 'lucide:download', label: 'Hors ligne' },
        { icon: 'lucide:file-text', label: 'OPML' }
      ]
    },
    { id: 'podcast_listening', icon: 'lucide:circle-arrow-down', colors: ['#6366f1', '#0ea5e9'], action: 'podcast_downloads', satellites: ['lucide:headphones', 'lucide:download', 'lucide:bookmark'] },
    { id: 'podcast_preview', icon: 'lucide:star', colors: ['#f59e0b', '#e11d48'], action: 'podcasts', satellites: ['lucide:play', 'lucide:list-music', 'lucide:sparkles'] },
    { id: 'sidebar_organize', icon: 'lucide:arrow-up-down', colors: ['#10b981', '#0d9488'], action: 'organize', satellites: ['lucide:grip-vertical', 'lucide:eye-off', 'lucide:pin'] }
  ],
  '0.4.2': [
    { id: 'folder_covers', icon: 'lucide:folder', colors: ['#f59e0b', '#d97706'], action: 'folders', satellites: ['lucide:image', 'lucide:folder-open', 'lucide:disc-3'] },
    {
      id: 'lastfm', icon: 'lucide:audio-waveform', colors: ['#e11d48', '#f97316'], action: 'online',
      logos: [{ icon: 'lucide:audio-waveform', label: 'Last.fm' }, { icon: 'lucide:ear', label: 'ListenBrainz' }]
    },
    { id: 'm4a_tags', icon: 'lucide:tag', colors: ['#10b981', '#0ea5e9'], satellites: ['lucide:file-audio', 'lucide:pencil', 'lucide:check'] },
    { id: 'playback_start', icon: 'lucide:circle-play', colors: ['#8b5cf6', '#0ea5e9'], action: 'general', satellites: ['lucide:power', 'lucide:list-restart', 'lucide:music'] }
  ],
  '0.4.3': [
    { id: 'artist_split', icon: 'lucide:users', colors: ['#8b5cf6', '#ec4899'], action: 'storage', satellites: ['lucide:split', 'lucide:user', 'lucide:list-checks'] },
    { id: 'composers', icon: 'lucide:feather', colors: ['#10b981', '#0ea5e9'], action: 'composers', satellites: ['lucide:music-4', 'lucide:pen-line', 'lucide:library'] },
    { id: 'mac_polish', icon: 'lucide:laptop', colors: ['#94a3b8', '#64748b'], satellites: ['lucide:app-window', 'lucide:sparkles', 'lucide:mouse-pointer-2'] }
  ]
};

/** The slides shown for a version: its own, then those of 0.4.0 marked as such. */
export function slidesFor(version: string): Slide[] {
  const own = TABLE[version] ?? [];
  if (version === '0.4.0') return own.map((s) => ({ ...s }));
  if (!own.length) return [];
  return [...own.map((s) => ({ ...s })), ...TABLE['0.4.0'].map((s) => ({ ...s, since: '0.4.0' }))];
}

/** Where a slide's "Try" leads; null when it only changes a state. */
export function actionRoute(action: SlideAction, settings: Record<string, string | undefined>, libraryId: number | null): string | null {
  const podcasts = settings.podcasts === 'true';
  switch (action) {
    case 'storage': return '/settings/storage';
    case 'radios': return settings.radios === 'true' ? '/radios' : '/settings/online';
    case 'podcasts': return podcasts ? '/podcasts' : '/settings/online';
    case 'podcast_downloads': return podcasts ? '/podcasts/downloads' : '/settings/online';
    case 'online': return '/settings/online';
    case 'general': return '/settings/general';
    case 'folders': return libraryId == null ? null : `/library/${libraryId}/folders`;
    case 'composers': return libraryId == null ? null : `/library/${libraryId}/artists`;
    case 'organize': return null;
  }
}

/** Glass pills of the art: even logos in the first row, odd in the second, each row long enough and doubled. */
export function pillRows(logos: SlideLogo[]): [SlideLogo[], SlideLogo[]] {
  const fill = (row: SlideLogo[]) => {
    const base = row.length ? row : logos;
    if (!base.length) return [];
    const out: SlideLogo[] = [];
    while (out.length < 9) out.push(...base);
    return [...out, ...out];
  };
  return [fill(logos.filter((_, i) => i % 2 === 0)), fill(logos.filter((_, i) => i % 2 === 1))];
}

const VIEWED = 'tv-whatsnew-viewed';
const HIDDEN = 'tv-whatsnew-hidden';


function createWhatsNew(version: string) {
  const store = writable({ viewed: storageGet(VIEWED) === version, hidden: storageGet(HIDDEN) === version, open: false });
  return {
    subscribe: store.subscribe,
    version,
    hasSlides: slidesFor(version).length > 0,
    markViewed() {
      storageSet(VIEWED, version);
      store.update((s) => ({ ...s, viewed: true }));
    },
    setHidden(hidden: boolean) {
      storageSet(HIDDEN, hidden ? version : '');
      store.update((s) => ({ ...s, hidden }));
    },
    setOpen(open: boolean) {
      store.update((s) => ({ ...s, open }));
    },
    /** For tests: read the marks again. */
    reload() {
      store.set({ viewed: storageGet(VIEWED) === version, hidden: storageGet(HIDDEN) === version, open: false });
    }
  };
}

export const whatsNew = createWhatsNew(INTERFACE_VERSION);

// `Component<any>`: the popin's own type for a dialog of any props (see the popin store).
interface PopinLike {
  subscribe(run: (value: { isOpen: boolean; component: unknown }) => void): () => void;
  open(title: string, component: Component<any>, props?: Record<string, unknown>, options?: { size?: string; bare?: boolean }): void;
}

/** Opens the dialog in the popin; the store's `open` follows until something else replaces it. */
export function openWhatsNew(popin: PopinLike, dialog: Component<any>) {
  if (!whatsNew.hasSlides) return;
  whatsNew.markViewed();
  whatsNew.setOpen(true);
  popin.open(`Tavrelo ${whatsNew.version}`, dialog, {}, { size: 'lg', bare: true });
  let stop: (() => void) | null = null;
  let done = false;
  stop = popin.subscribe((p) => {
    if (done || (p.isOpen && p.component === dialog)) return;
    done = true;
    whatsNew.setOpen(false);
    queueMicrotask(() => stop?.());
  });
  if (done) stop();
}

export const AUTO_OPEN_DELAY_MS = 1200;
/** How long a shown slide's picture moves before it rests (a pointer over it wakes it). */
export const ART_SETTLE_MS = 12000;

/** At start-up: opens the slides 1.2 s later unless hidden for this version, when there is a library and nothing else is in the way. */
export function scheduleWhatsNew(hasLibrary: boolean, blocked: () => boolean, open: () => void): () => void {
  if (!whatsNew.hasSlides || read(whatsNew).hidden || !hasLibrary) return () => {};
  const timer = setTimeout(() => {
    if (!blocked()) open();
  }, AUTO_OPEN_DELAY_MS);
  return () => clearTimeout(timer);
}
