// Portraits that arrive while the page is open ("artist-image-ready").
import { writable } from 'svelte/store';
import { listen, type UnlistenFn } from '$lib/stores/api';

function createArtistImages() {
  // By the artist's id as the back end sends it (text); a page holding an
  // all-digit id as a number finds it through `String`.
  const store = writable(new Map<string, string>());
  let stop: UnlistenFn | null = null;
  return {
    subscribe: store.subscribe,
    async init() {
      if (stop) return;
      stop = await listen('artist-image-ready', (e) => {
        const { artist_id, image_url } = e.payload;
        if (!artist_id || !image_url) return;
        store.update((m) => new Map(m).set(artist_id, image_url));
      });
    },
    /** A portrait a page fetched itself, for every page that shows the artist. */
    put(artistId: number | string, path: string) {
      store.update((m) => new Map(m).set(String(artistId), path));
    },
    async destroy() {
      const s = stop;
      stop = null;
      store.set(new Map());
      await s?.();
    }
  };
}

export const artistImages = createArtistImages();
