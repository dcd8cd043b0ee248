// The "now playing" bars step with the elapsed seconds and wake nobody in between.
import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { playerPosition } from '../src/lib/stores/queue';
import { playingPulse } from '../src/lib/player/playingPulse';

describe('the playing pulse', () => {
  it('takes one step a second of the track, and none between two seconds', () => {
    const seen: number[] = [];
    const stop = playingPulse.subscribe((step) => seen.push(step));
    for (const at of [0, 0.1, 0.5, 0.99, 1, 1.4, 2.2, 3.9, 4.0, 5.5]) playerPosition.update({ displayPosition: at });
    stop();
    expect(seen).toEqual([0, 1, 2, 3, 0, 1]);
    expect(get(playingPulse)).toBe(1);
  });
});
