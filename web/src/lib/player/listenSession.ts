// One track's listening while it plays: its resume position saved every 5 s,
// its play counted once past the listen threshold, its scrobble sent once
// past the scrobble threshold. A new session begins at each start of a
// track, the same one played again included.
import { invoke } from '$lib/stores/api';
import { settingsStore } from '$lib/stores/settings';
import { playedThreshold, scrobbleThreshold } from './thresholds';
import { playStats } from './playStats';

const epochSeconds = () => Math.floor(Date.now() / 1000);

export interface ListenSession {
  readonly path: string;
  /** The engine is at `position` of `duration` seconds. */
  heard(position: number, duration: number, profilId: number | null): void;
}

/** `startedAt`: when the listening began (epoch seconds); unknown, it is taken back from the position at the scrobble. */
export function startListen(path: string, startedAt: number | null = epochSeconds()): ListenSession {
  let saved = 0;
  let counted = false;
  let scrobbled = false;
  return {
    path,
    heard(position, duration, profilId) {
      if (position >= saved + 5) {
        saved = position;
        invoke('save_playback_position', { profilId: profilId ?? 0, path, position, duration }).catch(() => {});
      }
      if (!counted && position >= playedThreshold(duration, settingsStore.get('listen_threshold'))) {
        counted = true;
        invoke('mark_track_played', { path })
          .then((r) => {
            if (r && typeof r === 'object' && 'play_count' in r) playStats.set(path, { play_count: r.play_count, last_played_at: r.last_played_at });
          })
          .catch((error) => console.error("Compteur d'écoutes :", error));
      }
      const scrobbleAt = scrobbleThreshold(duration);
      if (!scrobbled && scrobbleAt != null && position >= scrobbleAt && profilId != null) {
        scrobbled = true;
        const listenedAt = startedAt ?? epochSeconds() - Math.floor(position);
        invoke('scrobble_listen', { profilId, path, listenedAt }).catch((error) => console.error("Suivi d'écoute :", error));
      }
    }
  };
}
