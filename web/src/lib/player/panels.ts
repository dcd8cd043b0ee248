// Open flags of the floating panels the player bar toggles.
import { writable } from 'svelte/store';

/** Whether the queue panel is shown. */
export const queuePanelOpened = writable(false);
