// The lyrics panel over the real bridge: what a failed look-up tells, in the
// page's language whatever the back end's text.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

const { default: LyricsPanel } = await import('../src/lib/player/LyricsPanel.svelte');
const { player } = await import('../src/lib/stores/queue');
const { lyricsPanelOpened } = await import('../src/lib/player/lyrics');

let app: any;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('a failed lyrics look-up', () => {
  it.each([
    ['a file outside every library', 'Track introuvable pour ce fichier : /m/x.flac', 'Pas de paroles disponibles'],
    ['a search that failed', 'Failed to get lyrics : Could not resolve host: lrclib.net', "Les paroles n'ont pas pu être cherchées"]
  ])('%s', async (_name, backEnd, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fail = () => {
      throw backEnd;
    };
    installBridge({ get_lyrics: fail, refresh_lyrics: fail });
    const path = `/m/${Math.random()}.flac`;
    player.setPlayer({ ...get(player), pathFile: path } as any);
    lyricsPanelOpened.set(true);
    const target = document.createElement('div');
    document.body.appendChild(target);
    app = mount(LyricsPanel, { target });
    await vi.waitFor(() => expect(target.textContent).toContain(shown));
    expect(target.textContent).not.toContain(backEnd);
  });
});
