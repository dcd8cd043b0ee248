// The podcast subscriptions of the selected profile, reloaded on the back
// end's "podcasts-updated" notice; an episode that cannot be played is said
// from its "podcast-error".
import { latestOnly } from '$lib/stores/latest';
import { get as read, writable } from 'svelte/store';
import { invoke, listen, toasts } from '$lib/stores/api';
import { t } from '$lib/stores/i18n';
import { profileSelector } from '$lib/profile/selector';
import type { DirectoryPodcast as DirectoryPodcastRecord, Podcast as GeneratedPodcast } from '$lib/generated/commands';

/** The back end's record, as the command table describes it. */
export type Podcast = GeneratedPodcast;

/** A show of the directory as the back end lists it; a card made on the page leaves out what it does not know. */
export type DirectoryPodcast = Pick<DirectoryPodcastRecord, 'title' | 'feed_url'> & Partial<DirectoryPodcastRecord>;

interface PodcastState {
  podcasts: Podcast[];
  loaded: boolean;
  profilId: number | null;
}

function createPodcastStore() {
  const store = writable<PodcastState>({ podcasts: [], loaded: false, profilId: null });
  let listening = false;
  const requests = latestOnly();

  async function load(profilId: number | null) {
    if (!listening) {
      listening = true;
      listen('podcasts-updated', () => {
        const id = read(store).profilId;
        if (id != null) void load(id);
      }).catch((error) => console.error('[podcasts] écoute :', error));
      listen('podcast-error', (e) => {
        toasts.push({ type: 'error', title: read(t)('podcasts.error_play'), message: typeof e.payload === 'string' ? e.payload : String(e.payload ?? '') });
      }).catch((error) => console.error('[podcasts] écoute :', error));
    }
    const n = requests.next();
    // Without a profile there is nothing to ask for (the back end refuses a
    // call without its profile).
    if (profilId == null) {
      store.set({ podcasts: [], loaded: true, profilId });
      return;
    }
    try {
      const list = await (invoke('get_podcasts', { profilId }) as Promise<Podcast[]>);
      if (requests.current(n)) store.set({ podcasts: Array.isArray(list) ? list : [], loaded: true, profilId });
    } catch (error) {
      console.error('[podcasts] chargement :', error);
    }
  }

  /** Reads one subscription again: its record replaces the old one, none removes it; answers it. */
  async function reloadOne(podcastId: number) {
    const one = await (invoke('get_podcast', { podcastId }) as Promise<Podcast | null>);
    store.update((s) => ({
      ...s,
      podcasts: one ? (s.podcasts.some((p) => p.id === podcastId) ? s.podcasts.map((p) => (p.id === podcastId ? one : p)) : s.podcasts) : s.podcasts.filter((p) => p.id !== podcastId)
    }));
    return one ?? undefined;
  }

  const patch = (id: number, change: Partial<Podcast>) =>
    store.update((s) => ({ ...s, podcasts: s.podcasts.map((p) => (p.id === id ? { ...p, ...change } : p)) }));

  return {
    subscribe: store.subscribe,
    ensureLoaded(profilId: number | null) {
      const s = read(store);
      if (s.loaded && s.profilId === profilId) return Promise.resolve();
      return load(profilId);
    },
    reload: () => load(read(store).profilId ?? profileSelector.activeId()),
    reloadOne,
    latest: (limit = 20) => {
      const profilId = profileSelector.activeId();
      if (profilId == null) return Promise.resolve([]);
      return invoke('get_podcast_latest', { profilId, limit }).then((l) => (Array.isArray(l) ? l : []));
    },
    search: (term: string, country: string) => (invoke('podcast_search', { term, country }) as Promise<DirectoryPodcast[]>).then((l) => (Array.isArray(l) ? l : [])),
    top: (country: string, genre: number | null) => (invoke('podcast_top', { country, genre }) as Promise<DirectoryPodcast[]>).then((l) => (Array.isArray(l) ? l : [])),
    /** Subscribes the profile to a feed; the new subscription joins the list. */
    async follow(url: string) {
      const profilId = profileSelector.activeId();
      if (profilId == null) throw new Error('aucun profil');
      const podcast = await (invoke('podcast_subscribe', { profilId, url }) as Promise<Podcast>);
      if (podcast && typeof podcast.id === 'number')
        store.update((s) => (s.profilId === profilId ? { ...s, podcasts: [podcast, ...s.podcasts.filter((p) => p.id !== podcast.id)] } : s));
      return podcast;
    },
    preview: (url: string) => invoke('podcast_preview', { url }),
    /** One subscription as the database holds it; none once it is gone. */
    one: (podcastId: number) => (invoke('get_podcast', { podcastId }) as Promise<Podcast | null>),
    /** Checks every subscription; answers how many episodes arrived. */
    async refreshAll() {
      const n = Number(await invoke('podcast_refresh', {})) || 0;
      await load(read(store).profilId ?? profileSelector.activeId());
      return n;
    },
    /** The flag at once; a failed write puts it back and is passed on. */
    async setPinned(podcastId: number, pinned: boolean) {
      const before = read(store).podcasts.find((p) => p.id === podcastId)?.pinned;
      patch(podcastId, { pinned });
      try {
        await invoke('set_podcast_pinned', { podcastId, pinned });
      } catch (error) {
        patch(podcastId, { pinned: before });
        throw error;
      }
    },
    async setAutoDownload(podcastId: number, on: boolean) {
      await invoke('set_podcast_auto_download', { podcastId, on });
      patch(podcastId, { auto_download: on });
    },
    async unfollow(podcastId: number) {
      await invoke('podcast_unsubscribe', { podcastId });
      store.update((s) => ({ ...s, podcasts: s.podcasts.filter((p) => p.id !== podcastId) }));
    },
    /** Checks one podcast for new episodes; answers how many arrived. */
    async refresh(podcastId: number) {
      const n = Number(await invoke('podcast_refresh', { podcastId })) || 0;
      await reloadOne(podcastId);
      return n;
    }
  };
}

export const podcastStore = createPodcastStore();
