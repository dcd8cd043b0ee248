// Portraits looked up when an artist's, a track's or a composer's page opens,
// when the listener lets them be downloaded (the setting
// "auto_download_artist_images", on unless "false"). An answer joins the
// portraits the other pages show; a failure changes nothing on screen.
import { invoke, listen, type UnlistenFn } from '$lib/stores/api';
import { settingsStore } from '$lib/stores/settings';
import { artistImages } from './artistImages';

export const portraitsWanted = () => settingsStore.get('auto_download_artist_images') !== 'false';

const nameKey = (name: string) => name.trim().toLowerCase();

// One look-up per artist id and per composer name for the page's life; a
// failure is logged and asked again next time.
const asks = new Map<string, Promise<string | null>>();
function askOnce(key: string, topic: string, ask: () => Promise<string | null | undefined>): Promise<string | null> {
  let asked = asks.get(key);
  if (!asked) {
    asked = ask().then(
      (path) => (typeof path === 'string' && path ? path : null),
      (error) => {
        console.error(topic, error);
        asks.delete(key);
        return null;
      }
    );
    asks.set(key, asked);
  }
  return asked;
}

/** The artist's portrait (the stored one, else one looked up), or null. */
export function fetchArtistPortrait(artistId: string | number | null | undefined, artistName: string | null | undefined): Promise<string | null> {
  const name = String(artistName ?? '').trim();
  if (artistId == null || !name || !portraitsWanted()) return Promise.resolve(null);
  return askOnce('artist:' + artistId, '[portraits] artiste :', () => (invoke('fetch_artist_image', { artistId: String(artistId), artistName: name }) as Promise<string | null>)).then((path) => {
    if (path) artistImages.put(artistId, path);
    return path;
  });
}

/** The composer's portrait, looked up once per name, or null. */
export function fetchComposerPortrait(name: string | null | undefined): Promise<string | null> {
  const key = nameKey(String(name ?? ''));
  if (!key || !portraitsWanted()) return Promise.resolve(null);
  return askOnce('composer:' + key, '[portraits] compositeur :', () => (invoke('fetch_composer_image', { name: String(name).trim() }) as Promise<string | null>));
}

/** Follows "composer-image-ready" while a page is open: `found` gets the trimmed, lower-cased name and the picture; answers the stop. */
export function followComposerPortraits(found: (key: string, path: string) => void): () => void {
  let stop: UnlistenFn | null = null;
  let gone = false;
  listen('composer-image-ready', (e) => {
    const key = nameKey(e.payload.name);
    if (key && e.payload.image_url) found(key, e.payload.image_url);
  }).then(
    (s) => (gone ? void s() : (stop = s)),
    () => {}
  );
  return () => {
    gone = true;
    void stop?.();
  };
}

export { nameKey as composerKey };
