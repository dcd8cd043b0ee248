// The appearance page's miniature sidebar, following its four switches, and
// the library actions menu's artist check with its progress.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge, type Posted } from './bridge_support';
import { aProfile } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/appearance'), params: {} } }));

let posted: Posted[];
let emit: (event: string, payload: unknown) => void;
beforeAll(async () => {
  const bridge = installBridge({
    get_all_profiles: () => [{ id: 1, name: 'Moi' }].map(aProfile),
    artist_check_running: () => false,
    get_render_mode: () => ({ mode: 'auto', virt_kind: null, steamos: false, gpu_boot_failed: false, dmabuf_mode: 'auto', dmabuf_active: false, nvidia: false })
  });
  posted = bridge.posted;
  emit = (event, payload) => bridge.dispatch([[event, payload]] as any);
  const { profileSelector } = await import('../src/lib/profile/selector');
  await profileSelector.init();
});
const { settingsStore } = await import('../src/lib/stores/settings');

let host: HTMLElement;
let component: Record<string, unknown> | null = null;
function show(Component: any, props: Record<string, unknown> = {}) {
  host = document.createElement('div');
  document.body.append(host);
  component = mount(Component, { target: host, props });
  flushSync();
}
afterEach(() => {
  if (component) unmount(component);
  component = null;
  host.remove();
});

describe('sidebar preview', () => {
  it.each([
    ['the defaults', {}, ['playlists', 'albums', 'artists']],
    ['open buttons on, playlists and artists off', { show_open_buttons: 'true', show_sidebar_playlists: 'false', show_pinned_artists: 'false' }, ['open', 'albums']],
    ['everything off', { show_open_buttons: 'false', show_sidebar_playlists: 'false', show_pinned_albums: 'false', show_pinned_artists: 'false' }, []]
  ])('draws what %s leave in the sidebar, beside six tiles', async (_n, values, parts) => {
    for (const key of ['show_open_buttons', 'show_sidebar_playlists', 'show_pinned_albums', 'show_pinned_artists'])
      await settingsStore.set(key, (values as Record<string, string>)[key] ?? (key === 'show_open_buttons' ? 'false' : 'true'));
    const { default: Appearance } = await import('../src/routes/settings/appearance/+page.svelte');
    show(Appearance);
    const preview = host.querySelector('[data-sidebar-preview]')!;
    expect(preview.querySelector('figcaption')?.textContent).toBe('Aperçu');
    expect(preview.querySelectorAll('.mini-tuiles span').length).toBe(6);
    expect([...preview.querySelectorAll('[data-preview]')].map((e) => e.getAttribute('data-preview'))).toEqual(parts);
  });
});

describe('library actions menu', () => {
  it('starts the artist check and shows its progress while it runs', async () => {
    const { artistCheck } = await import('../src/lib/artists/artistCheck');
    const { default: LibraryActionsMenu } = await import('../src/lib/library/LibraryActionsMenu.svelte');
    await artistCheck.init();
    const close = vi.fn();
    show(LibraryActionsMenu, { library: { id: 5, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 3, is_default: true }, folders: [], close });
    const entry = () => host.querySelector<HTMLButtonElement>('[data-action="artist-check"]')!;
    expect(entry().textContent).toContain('Vérifier les artistes multiples');
    expect(entry().querySelector('small')?.textContent).toBe('Sépare les noms qui réunissent plusieurs artistes');
    emit('artist-check-progress', { done: 3, total: 12, name: 'A & B' });
    await vi.waitFor(() => expect(entry().querySelector('small')?.textContent).toBe('Vérification : 3 / 12'));
    entry().click();
    expect(close).toHaveBeenCalled();
    artistCheck.resetForTests();
    flushSync();
  });

  it('a click when no check runs asks the back end to start one', async () => {
    const { artistCheck } = await import('../src/lib/artists/artistCheck');
    const { default: LibraryActionsMenu } = await import('../src/lib/library/LibraryActionsMenu.svelte');
    artistCheck.resetForTests();
    show(LibraryActionsMenu, { library: { id: 5, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 3, is_default: true }, folders: [], close: () => {} });
    host.querySelector<HTMLButtonElement>('[data-action="artist-check"]')!.click();
    await vi.waitFor(() => expect(posted.some((p) => p.cmd === 'artist_check_start')).toBe(true));
  });
});
