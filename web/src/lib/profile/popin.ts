// Whether the profile switcher is open; the root layout shows it.
import { writable } from 'svelte/store';

function createProfilPopinStore() {
  const store = writable(false);
  return { subscribe: store.subscribe, open: () => store.set(true), close: () => store.set(false) };
}

export const profilePopinStore = createProfilPopinStore();
