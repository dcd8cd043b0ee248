// A new playlist kept here is in the list with the click on "Créer", and
// takes the back end's record when it answers; a refusal takes it away and
// says so.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import PlaylistForm from '../src/lib/playlists/PlaylistForm.svelte';
import { playlistStore } from '../src/lib/stores/collections';
import { editablePlaylists } from '../src/lib/playlists/playlists';
import { popinStore } from '../src/lib/stores/popin';
import { toasts } from '../src/lib/stores/api';
import { profileSelector } from '../src/lib/profile/selector';

const record = (id: number, name: string) => ({ id, profil_id: 1, library_id: null, name, description: null, color: '#8b5cf6', icon: 'lucide:music', cover: null, track_count: 0, duration: 0, position: 0, is_smart: false, is_mix: false, pinned: false, server_id: null, source_id: 0, created_at: '2026-12-30', updated_at: null });
let answer: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
let listed: unknown[] = [];
let app: any;
beforeEach(async () => {
  listed = [record(1, 'Ancienne')];
  installBridge((m: { cmd: string; args: any }) => {
    if (m.cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi' }];
    if (m.cmd === 'get_playlists') return listed;
    if (m.cmd === 'create_playlist') return new Promise((resolve, reject) => (answer = { resolve, reject }));
    return null;
  });
  await profileSelector.init();
  await playlistStore.refresh();
});
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  popinStore.close();
});

/** The form opened as its popin, the name typed and "Créer" clicked. */
async function create(name: string) {
  popinStore.open('Nouvelle playlist', PlaylistForm);
  app = mount(PlaylistForm, { target: document.body.appendChild(document.createElement('div')) });
  flushSync();
  const input = document.querySelector('input[name="nom"]') as HTMLInputElement;
  input.value = name;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  (document.querySelector('[data-playlist-save]') as HTMLButtonElement).click();
  flushSync();
  await new Promise((r) => setTimeout(r, 0));
}
const names = () => get(playlistStore).playlists.map((p) => `${p.id < 0 ? 'pending' : p.id} ${p.name}`);

it('shows the new playlist and closes the form at the click, then takes its record once, a reload before the answer or not', async () => {
  await create('  Soirée ');
  expect(get(popinStore).isOpen).toBe(false);
  expect(names()).toEqual(['1 Ancienne', 'pending Soirée']);
  expect(get(editablePlaylists).map((p) => p.name)).toEqual(['Ancienne']);
  answer.resolve(record(7, 'Soirée'));
  await new Promise((r) => setTimeout(r, 0));
  expect(names()).toEqual(['1 Ancienne', '7 Soirée']);

  await create('Matin');
  // The back end's change event reloads the list before the command's answer comes.
  listed = [record(1, 'Ancienne'), record(7, 'Soirée'), record(8, 'Matin')];
  await playlistStore.refresh();
  answer.resolve(record(8, 'Matin'));
  await new Promise((r) => setTimeout(r, 0));
  expect(names()).toEqual(['1 Ancienne', '7 Soirée', '8 Matin']);
});

it('takes a refused playlist away and tells why', async () => {
  const before = get(toasts).length;
  await create('Refusée');
  expect(names()).toEqual(['1 Ancienne', 'pending Refusée']);
  answer.reject('Création de la playlist impossible : disque plein');
  await new Promise((r) => setTimeout(r, 0));
  expect(names()).toEqual(['1 Ancienne']);
  const told = get(toasts).slice(before);
  expect(told.map((n) => [n.type, n.message])).toEqual([['error', 'Création de la playlist impossible : disque plein']]);
});
