// A library's frame over the real bridge: the welcome of an empty library
// gives way to its tracks as soon as its first import ends.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn(), beforeNavigate: () => {}, afterNavigate: () => {}, onNavigate: () => {} }));
const address = { params: { library_id: '4' }, url: new URL('http://x/library/4/albums') };
vi.mock('$app/state', () => ({ page: address }));

const { default: LibraryFrame } = await import('../src/routes/library/[library_id]/+layout.svelte');
const { libraryStore, importProgressStore } = await import('../src/lib/stores/library');
const { profileSelector } = await import('../src/lib/profile/selector');

let app: any;
/** The frame mounted over a tab of its own, once the profile and the libraries are read. */
async function mountFrame(): Promise<HTMLElement> {
  await profileSelector.init();
  await libraryStore.init();
  const target = document.createElement('div');
  document.body.appendChild(target);
  const children = createRawSnippet(() => ({ render: () => '<p data-onglet>onglet</p>' }));
  app = mount(LibraryFrame, { target, props: { children } });
  return target;
}
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  libraryStore.clear();
});

describe('an empty library', () => {
  it('shows its tabs once its first import is over, through the import view or the import events', async () => {
    for (const way of ['view', 'events'] as const) {
      let tracks = 0;
      const library = () => ({ id: 4, name: 'Neuve', profil_id: 1, total_tracks: tracks, total_albums: tracks ? 1 : 0 });
      let finish!: () => void;
      const { dispatch } = installBridge(async (m) => {
        switch (m.cmd) {
          case 'get_all_profiles': return [{ id: 1, name: 'P' }];
          case 'get_library': return library();
          case 'get_libraries': return [library()];
          case 'plugin:dialog|open': return '/m/dossier';
          case 'add_directory':
            await new Promise<void>((r) => (finish = r));
            tracks = 16;
            return { tracks: 16, added: 16, skipped: 0 };
          default: return [];
        }
      });
      await importProgressStore.init();
      const target = await mountFrame();
      await vi.waitFor(() => expect(target.querySelector('[data-testid="import-view"]')).not.toBeNull());
      if (way === 'view') {
        (target.querySelector('[data-action="import-folder"]') as HTMLElement).click();
        await vi.waitFor(() => expect(target.querySelector('[data-import-loader]')).not.toBeNull());
        finish();
      } else {
        // An import started elsewhere (the folders page, another window).
        tracks = 16;
        dispatch([['import-start', { library_id: 4, directory: '/m' }]]);
        dispatch([['import-complete', { library_id: 4, duration_ms: 10 }]]);
      }
      await vi.waitFor(() => expect(target.querySelector('[data-onglet]')).not.toBeNull());
      expect(target.querySelector('[data-testid="import-view"]')).toBeNull();
      unmount(app);
      app = null;
      flushSync();
    }
  });
});

describe("the library's whole lists", () => {
  // A page built from them (a composer, a genre, the years) must not show
  // its counts without them while the tracks tab would wait its turn.
  it('are asked for at once by a page other than the tracks tab', async () => {
    address.params = { library_id: '5' };
    address.url = new URL('http://x/library/5/composers/Bach');
    const library = { id: 5, name: 'Jazz', profil_id: 1, total_tracks: 3, total_albums: 1 };
    const { posted } = installBridge(async (m) => {
      switch (m.cmd) {
        case 'get_all_profiles': return [{ id: 1, name: 'P' }];
        case 'get_library': return library;
        case 'get_libraries': return [library];
        default: return [];
      }
    });
    const target = await mountFrame();
    await vi.waitFor(() => expect(target.querySelector('[data-onglet]')).not.toBeNull());
    await vi.waitFor(() => expect(posted.map((p) => p.cmd)).toEqual(expect.arrayContaining(['get_albums', 'get_artists'])), { timeout: 1000 });
    address.params = { library_id: '4' };
    address.url = new URL('http://x/library/4/albums');
  });
});
