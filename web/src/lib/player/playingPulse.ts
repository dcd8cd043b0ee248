// The beat of the "now playing" marks: one step a second of the track, in the
// frame that draws the new elapsed time anyway. An endless CSS animation, even
// of a transform, keeps the web view's compositor drawing the whole window at
// every frame (over a core and a half on a software renderer, for three small
// bars), and each further still frame costs about as much as one redraw of the
// window; while the window is hidden the position is not drawn, nor the beat.
import { derived } from 'svelte/store';
import { playerPosition } from '$lib/stores/queue';

export const PULSE_STEPS = 4;

export const playingPulse = derived(playerPosition, (p) => Math.floor(Math.max(0, p.displayPosition)) % PULSE_STEPS);
