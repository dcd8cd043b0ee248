// The tint of the playing track: the dominant hue of its cover.
import { derived, type Readable } from 'svelte/store';
import { coverUrl, dominantHue } from '../covers/covers';
import { player, queueState } from '../stores/queue';
import { NO_CD } from './format';
import { latestOnly } from '../stores/latest';

export interface Tint {
  h: number;
  s: number;
}

const sourceOf = derived([player, queueState], ([p, q]) => {
  const cover = q.tracks[q.currentIndex]?.cover;
  if (p.pathFile && cover && cover !== NO_CD && !cover.startsWith('data:')) return cover;
  const attached = p.audioFile?.tags?.attached_images?.[0]?.image_src;
  if (attached && attached.startsWith('data:')) return attached;
  return null;
});

let last: Tint = { h: 150, s: 0 };
const tints = latestOnly();

export const trackTint: Readable<Tint> = derived(
  sourceOf,
  (source, set) => {
    const mine = tints.next();
    if (!source) {
      last = { h: last.h, s: 0 };
      set(last);
      return;
    }
    const address = source.startsWith('data:') ? Promise.resolve(source) : coverUrl(source, '1x');
    address
      .then((url) => dominantHue(url))
      .then((hue) => {
        if (!tints.current(mine)) return;
        last = hue ? { h: hue.hue, s: hue.saturation } : { h: last.h, s: 0 };
        set(last);
      })
      .catch(() => {
        if (tints.current(mine)) set((last = { h: last.h, s: 0 }));
      });
  },
  { h: 150, s: 0 }
);
