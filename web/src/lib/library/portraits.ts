// Portraits looked up when an artist's, a track's or a composer's page opens,
// when the listener lets them be downloaded (the setting
// "auto_download_artist_images", on unless "false"). An answer joins the
// portraits the other pages show; a failure changes nothing on screen.
import { invoke, listen, type UnlistenFn } from '$lib/stores/api';
import { settingsStore } from '$lib/stores/settings';
import { artistImages } from './artistImages';

export const portraitsWanted = () => settingsStore.get('auto_download_artist_images') !== 'false';

const nameKey = (name: string) => name.trim().toLowerCase();

// One look-up per artist id and per composer name for the page's life.
const artistAsks = new Map<string, Promise<string | null>>();
const composerAsks = new Map<string, Promise<string | null>>();

/** The artist's portrait (the stored one, else one looked up), or null. */
export function fetchArtistPortrait(artistId: string | number | null | undefined, artistName: string | null | undefined): Promise<string | null> {
  const name = String(artistName ?? '').trim();
  if (artistId == null || !name || !portraitsWanted()) return Promise.resolve(null);
  const id = String(artistId);
  let asked = artistAsks.get(id);
  if (!asked) {
    asked = invoke<string | null>('fetch_artist_image', { artistId: id, artistName: name }).then(
      (path) => {
        if (typeof path !== 'string' || !path) return null;
        artistImages.put(artistId, path);
        return path;
      },
      (error) => {
        console.error('[portraits] artiste :', error);
        artistAsks.delete(id);
        return null;
      }
    );
    artistAsks.set(id, asked);
  }
  return asked;
}

/** The composer's portrait, looked up once per name, or null. */
export function fetchComposerPortrait(name: string | null | undefined): Promise<string | null> {
  const key = nameKey(String(name ?? ''));
  if (!key || !portraitsWanted()) return Promise.resolve(null);
  let asked = composerAsks.get(key);
  if (!asked) {
    asked = invoke<string | null>('fetch_composer_image', { name: String(name).trim() }).then(
      (path) => (typeof path === 'string' && path ? path : null),
      (error) => {
        console.error('[portraits] compositeur :', error);
        composerAsks.delete(key);
        return null;
      }
    );
    composerAsks.set(key, asked);
  }
  return asked;
}

/** Follows "composer-image-ready" for one name while a page shows it; answers the stop. */
export function followComposerPortrait(name: string, found: (path: string) => void): () => void {
  const key = nameKey(name);
  let stop: UnlistenFn | null = null;
  let gone = false;
  listen<{ name?: string; image_url?: string }>('composer-image-ready', (e) => {
    if (nameKey(String(e.payload?.name ?? '')) === key && e.payload?.image_url) found(e.payload.image_url);
  }).then(
    (s) => (gone ? void s() : (stop = s)),
    () => {}
  );
  return () => {
    gone = true;
    void stop?.();
  };
}
