// Internet radio: the favourite stations of the profile and the live player.
// While a station plays, the player service hands every transport operation
// to `radioPlayer`.
import { latestOnly } from '$lib/stores/latest';
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, listen, toasts } from './api';
import { t } from './i18n';
import { profileSelector } from '../profile/selector';
import { player } from './queue';
import type { RadioResult, RadioStation, RecentRadio, StreamVariant as StreamVariantRecord } from '$lib/generated/commands';

/** The back end's record, as the command table describes it. */
export type RadioRecord = RadioStation;

/** Another stream of a station, as the back end lists it; the page leaves out what it does not know. */
export type StreamVariant = Pick<StreamVariantRecord, 'stream_url'> & Partial<StreamVariantRecord>;

/** A station the page plays or keeps: the back end's `RadioResult`, whose fields the page may leave out. */
export type Station = Pick<RadioResult, 'name' | 'stream_url' | 'tags'> &
  Partial<Omit<RadioResult, 'name' | 'stream_url' | 'tags' | 'variants'>> & { variants?: StreamVariant[] };

/** What a station is read from: a search result, a favourite or a recent station (whose tags are one text). */
type StationSource = Partial<Omit<RadioResult, 'tags'> & Omit<RecentRadio, 'tags'> & Omit<RadioStation, 'tags'>> & { tags?: string[] | string | null };

export function toStation(r: StationSource | null | undefined): Station {
  const tags = Array.isArray(r?.tags) ? r.tags : String(r?.tags ?? '').split(',');
  return {
    uuid: r?.uuid ?? null, name: r?.name ?? '', stream_url: r?.stream_url ?? '', homepage: r?.homepage ?? null,
    favicon: r?.favicon ?? r?.favicon_url ?? null, country_code: r?.country_code ?? null,
    tags: tags.map((x: unknown) => String(x).trim()).filter(Boolean), codec: r?.codec ?? null, bitrate: r?.bitrate ?? null,
    reduced_quality: r?.reduced_quality === true,
    ...(Array.isArray(r?.variants) && r.variants.length ? { variants: r.variants } : {})
  };
}

/**
 * A plain copy of what a page holds: the native bridge cannot carry the
 * reactive proxies of the interface's state, and a message it cannot send
 * is never answered.
 */
export function plainCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function findStation<T extends { uuid?: string | null; stream_url?: string }>(list: T[], station: { uuid?: string | null; stream_url?: string } | null): T | undefined {
  if (!station) return undefined;
  return list.find((r) => (station.uuid ? r.uuid === station.uuid : false) || r.stream_url === station.stream_url);
}

// ------------------------------------------------------------ favourites

interface RadioState {
  radios: RadioRecord[];
  recent: RecentRadio[];
  loaded: boolean;
  profilId: number | null;
}

function createRadioStore() {
  const store = writable<RadioState>({ radios: [], recent: [], loaded: false, profilId: null });
  let listening = false;
  const requests = latestOnly();
  let inFlight: { profilId: number | null; promise: Promise<void> } | null = null;

  async function load(profilId: number | null = profileSelector.activeId()) {
    if (!listening) {
      listening = true;
      await listen('radios-recent-updated', async (e) => {
        const id = read(store).profilId;
        if (id == null || e.payload !== id) return;
        try {
          const recentList = await invoke('get_radio_recent', { profilId: id });
          if (read(store).profilId === id) store.update((s) => ({ ...s, recent: Array.isArray(recentList) ? recentList : [] }));
        } catch (error) {
          console.error('[radios] récents :', error);
        }
      }).catch((error) => console.error('[radios] écoute :', error));
    }
    const n = requests.next();
    // Without a profile there is nothing to ask for (the back end refuses a
    // call without its profile).
    if (profilId == null) {
      store.set({ radios: [], recent: [], loaded: true, profilId });
      return;
    }
    try {
      const [radios, recentList] = await Promise.all([
        invoke('get_radios', { profilId }),
        invoke('get_radio_recent', { profilId })
      ]);
      if (!requests.current(n)) return;
      store.set({ radios: Array.isArray(radios) ? radios : [], recent: Array.isArray(recentList) ? recentList : [], loaded: true, profilId });
    } catch (error) {
      console.error('[radios] chargement :', error);
    }
  }

  // One look-up per favicon address; a failure is remembered as no logo.
  const logos = new Map<string, Promise<string | null>>();

  const replaceRadios = (profilId: number | null, change: (list: RadioRecord[]) => RadioRecord[]) =>
    store.update((s) => (s.profilId === profilId ? { ...s, radios: change(s.radios) } : s));

  return {
    subscribe: store.subscribe,
    load,
    search: async (term: string, country: string | null = null, tag: string | null = null) =>
      ((await invoke('radio_search', { term, country, tag })) ?? []).map(toStation),
    top: async (country: string, tag: string | null = null) =>
      ((await invoke('radio_top', { country, tag })) ?? []).map(toStation),
    resolve: async (url: string) => toStation(await invoke('radio_resolve', { url })),
    variants: async (name: string, country: string | null = null) =>
      ((await (invoke('radio_variants', { name, country }) as Promise<StreamVariant[]>)) ?? []).filter((v) => v && typeof v.stream_url === 'string'),
    logo(url: string): Promise<string | null> {
      let found = logos.get(url);
      if (!found) {
        found = (invoke('radio_logo', { url }) as Promise<string | null>).then((p) => (typeof p === 'string' && p ? p : null), () => null);
        logos.set(url, found);
      }
      return found;
    },
    /** Stores the station as a favourite of the profile; the stored radio joins the list. */
    async add(station: Station) {
      const profilId = profileSelector.activeId();
      if (profilId == null) throw read(t)('radios.no_profile');
      const { variants: _drop, ...plain } = plainCopy(station);
      const stored = await (invoke('radio_add', { profilId, station: plain }) as Promise<RadioRecord>);
      if (stored && typeof stored.id === 'number')
        replaceRadios(profilId, (list) => [...list.filter((r) => r.id !== stored.id), stored]);
      return stored;
    },
    async remove(radioId: number) {
      await invoke('radio_remove', { radioId });
      store.update((s) => ({ ...s, radios: s.radios.filter((r) => r.id !== radioId) }));
    },
    /** Gives a favourite another name; the back end refuses a blank one. */
    async rename(radioId: number, name: string) {
      await invoke('radio_rename', { radioId, name });
      const trimmed = name.trim();
      store.update((s) => ({ ...s, radios: s.radios.map((r) => (r.id === radioId ? { ...r, name: trimmed } : r)) }));
    },
    /** Puts the favourites in the order of `ids` at once (ids without a station are dropped); a failed write puts the old order back and is passed on. */
    async reorder(ids: number[]) {
      const profilId = profileSelector.activeId();
      if (profilId == null) return;
      const before = read(store);
      if (before.profilId !== profilId) return;
      const byId = new Map(before.radios.map((r) => [r.id, r]));
      const ordered = ids.map((id) => byId.get(id)).filter((r): r is RadioRecord => r != null);
      const kept = ordered.map((r) => r.id);
      // Stations the ids leave out follow the ones moved, in their order, so every position stays distinct.
      const list = [...ordered, ...before.radios.filter((r) => !kept.includes(r.id))];
      replaceRadios(profilId, () => list);
      try {
        await invoke('reorder_radios', { profilId, ids: list.map((r) => r.id) });
      } catch (error) {
        replaceRadios(profilId, () => before.radios);
        throw error;
      }
    },
    async setStream(radioId: number, variant: StreamVariant) {
      await invoke('radio_set_stream', { radioId, variant: plainCopy(variant) });
      store.update((s) => ({
        ...s,
        radios: s.radios.map((r) => (r.id === radioId ? { ...r, stream_url: variant.stream_url, codec: variant.codec ?? null, bitrate: variant.bitrate ?? null, reduced_quality: variant.reduced_quality === true } : r))
      }));
    },
    /** Forgets the profile's recently played stations, then reads the list again. Throws the back end's error. */
    async clearHistory(profilId: number) {
      await invoke('clear_radio_history', { profilId });
      await load(profilId);
    },
    ensureLoaded(profilId: number | null) {
      const s = read(store);
      if ((s.loaded && s.profilId === profilId) || inFlight?.profilId === profilId) return inFlight?.promise ?? Promise.resolve();
      const promise = load(profilId).finally(() => {
        if (inFlight?.promise === promise) inFlight = null;
      });
      inFlight = { profilId, promise };
      return promise;
    }
  };
}

export const radioStore = createRadioStore();

// ------------------------------------------------------------ live player

export type RadioStatus = 'connecting' | 'playing' | 'paused' | 'error';

export interface RadioPlayerState {
  station: Station | null;
  logoPath: string | null;
  radioId: number | null;
  status: RadioStatus;
  title: string | null;
  behindSecs: number;
  bitrate: number | null;
  /** Why the station failed to start, as the back end said it (status "error"). */
  failure?: string | null;
}

const idleRadio = (): RadioPlayerState => ({ station: null, logoPath: null, radioId: null, status: 'connecting', title: null, behindSecs: 0, bitrate: null, failure: null });

function createRadioPlayer() {
  const store = writable<RadioPlayerState>(idleRadio());
  const playRequests = latestOnly();
  let poll: ReturnType<typeof setInterval> | null = null;

  const stopPoll = () => {
    if (poll) clearInterval(poll);
    poll = null;
  };

  function startPoll() {
    stopPoll();
    poll = setInterval(async () => {
      try {
        const a = await invoke('radio_status');
        store.update((s) => {
          if (!s.station) return s;
          const status = s.status === 'playing' || s.status === 'paused' ? (a?.paused ? 'paused' : 'playing') : s.status;
          return {
            ...s, status,
            title: typeof a?.title === 'string' ? a.title : s.title,
            behindSecs: typeof a?.behind_secs === 'number' ? a.behind_secs : s.behindSecs,
            bitrate: a?.bitrate ? a.bitrate : s.bitrate
          };
        });
      } catch {
        /* a missed second of status is harmless */
      }
    }, 1000);
  }

  const errorNotice = (key: string, error?: unknown) =>
    toasts.push({ type: 'error', title: read(t)(key), message: error === undefined ? '' : errorText(error) });

  async function play(chosen: Station, logoPath: string | null = null, radioId: number | null = null) {
    const station = plainCopy(chosen);
    const n = playRequests.next();
    const favourite = findStation(read(radioStore).radios, station);
    store.set({
      ...idleRadio(), station, logoPath: logoPath ?? favourite?.logo_path ?? null, radioId: radioId ?? favourite?.id ?? null,
      bitrate: station.bitrate ?? null, status: 'connecting'
    });
    player.update({ status: 'idle', isPreparing: false, enginePosition: 0, displayPosition: 0 });
    try {
      const profilId = profileSelector.activeId();
      if (profilId == null) throw 'aucun profil';
      await invoke('radio_play', { profilId, station, radioId: read(store).radioId });
      if (!playRequests.current(n)) return;
      store.update((s) => ({ ...s, status: 'playing' }));
      startPoll();
    } catch (error) {
      if (!playRequests.current(n)) return;
      store.update((s) => ({ ...s, status: 'error', failure: errorText(error) }));
      errorNotice('radios.error_play', error);
    }
  }

  async function neighbour(step: number) {
    const list = read(radioStore).radios;
    if (!list.length) return;
    const current = read(store).station;
    const at = current ? list.indexOf(findStation(list, current) as RadioRecord) : -1;
    // From a station outside the favourites, next plays the first and
    // previous the last.
    const from = at < 0 && step < 0 ? list.length : at;
    const index = (((from + step) % list.length) + list.length) % list.length;
    const next = list[index];
    await play(toStation(next), next.logo_path ?? null, next.id);
  }

  return {
    subscribe: store.subscribe,
    play,
    async toggle() {
      const s = read(store);
      if (!s.station) return;
      if (s.status === 'error') return play(s.station, s.logoPath, s.radioId);
      if (s.status === 'connecting') return;
      await invoke('pause_play').catch(() => {});
      store.update((x) => ({ ...x, status: x.status === 'playing' ? 'paused' : 'playing' }));
    },
    async goLive() {
      try {
        await invoke('radio_go_live');
      } catch (error) {
        errorNotice('radios.error_play', error);
      }
      store.update((s) => ({ ...s, status: 'playing', behindSecs: 0 }));
    },
    async stop() {
      playRequests.cancel();
      stopPoll();
      store.set(idleRadio());
      // A network player that did not take it may play on.
      await invoke('radio_stop').catch((error) => errorNotice('player.stop_failed', error));
    },
    detach() {
      if (!read(store).station) return;
      playRequests.cancel();
      stopPoll();
      store.set(idleRadio());
    },
    onEnded() {
      stopPoll();
      store.update((s) => ({ ...s, status: 'error', failure: read(t)('radios.lost') }));
      errorNotice('radios.lost');
    },
    next: () => neighbour(1),
    prev: () => neighbour(-1),
    isActive: () => read(store).station !== null,
    isPlaying: () => read(store).station !== null && read(store).status === 'playing'
  };
}

export const radioPlayer = createRadioPlayer();
