// The home page of an empty media-server library: where its synchronisation
// stands (from the import events), the sync button and its failures, and
// the server's state.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aLibrary, aProfile } from './records';
import type { ScanCounts } from '../src/lib/generated/commands';

const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/') } }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore, importProgressStore } = await import('../src/lib/stores/library');
const { serverStore } = await import('../src/lib/stores/collections');
const { toasts } = await import('../src/lib/stores/api');
const { default: HomePage } = await import('../src/lib/home/HomePage.svelte');

const server = { id: 6, name: 'Salon', profil_id: 1, server_id: 3, server_name: 'Navidrome', total_tracks: 0, is_default: true };
let online: [number, boolean][] = [];
let syncError: string | null = null;
const noCounts: ScanCounts = { tracks: 0, added: 0, skipped: 0 };
let rescan: () => Promise<ScanCounts> = async () => noCounts;
let bridge: ReturnType<typeof installBridge>;

beforeAll(async () => {
  bridge = installBridge({
    get_all_profiles: () => [{ id: 1, name: 'Moi', color: '#22c55e' }].map(aProfile),
    get_libraries: () => [{ ...server, synced: false, sync_error: syncError }].map(aLibrary),
    servers_check: () => online,
    rescan_library: () => rescan()
  });
  await profileSelector.init();
  await importProgressStore.init();
});

let host: HTMLElement;
let component: Record<string, unknown>;
beforeEach(async () => {
  bridge.posted.length = 0;
  online = [[3, true]];
  syncError = null;
  rescan = async () => noCounts;
  await libraryStore.init();
  await serverStore.check();
  host = document.createElement('div');
  document.body.append(host);
  component = mount(HomePage, { target: host });
  flushSync();
});
afterEach(() => {
  unmount(component);
  host.remove();
});

const welcome = () => host.querySelector<HTMLElement>('[data-server-welcome]');
const syncButton = () => host.querySelector<HTMLButtonElement>('[data-server-sync]');

describe('media-server welcome', () => {
  it('replaces the local welcome, names the library and its server, and synchronises it', async () => {
    expect(welcome()?.querySelector('h2')?.textContent).toBe('Salon arrive');
    expect(host.querySelector('[data-welcome]')).toBeNull();
    expect(welcome()?.querySelector('[data-disc-decoration]')?.getAttribute('data-disc-decoration')).toBe('sky');
    expect(welcome()?.querySelector('[data-server-state]')?.textContent?.trim()).toBe('Navidrome · Serveur connecté');
    expect([...welcome()!.querySelectorAll('[data-step]')].map((s) => s.getAttribute('data-step'))).toEqual(['done', 'waiting', 'waiting']);
    syncButton()!.click();
    await vi.waitFor(() => expect(bridge.posted.filter((p) => p.cmd === 'get_libraries').length).toBe(2));
    expect(bridge.posted.find((p) => p.cmd === 'rescan_library')?.args).toEqual({ libraryId: 6, countsOnly: true });
    host.querySelector<HTMLButtonElement>('[data-server-manage]')!.click();
    expect(goto).toHaveBeenCalledWith('/settings/storage');
  });

  it.each([
    ['deja_en_cours', 0],
    ['serveur injoignable', 1]
  ])('a failed synchronisation "%s" gives %i error notice, and the button comes back', async (text, notices) => {
    rescan = async () => {
      throw text;
    };
    const before = get(toasts).length;
    syncButton()!.click();
    flushSync();
    expect(syncButton()!.disabled).toBe(true);
    await vi.waitFor(() => expect(syncButton()!.disabled).toBe(false));
    const added = get(toasts).slice(before);
    expect(added.map((n: any) => [n.type, n.message])).toEqual(notices ? [['error', text]] : []);
  });

  it('follows the import of this library: listing, then a bar with the counts, without the sync button', async () => {
    bridge.dispatch([['import-start', { library_id: 6, directory: 'serveur' }], ['import-listing', { library_id: 6, found: 1234 }]]);
    await vi.waitFor(() => expect(welcome()?.querySelector('[data-sync-progress]')?.textContent).toContain('1\u202f234 morceaux trouvés'));
    expect(syncButton()).toBeNull();
    expect(welcome()?.querySelectorAll('[data-step="running"]').length).toBe(1);
    bridge.dispatch([['import-progress', { library_id: 6, current: 50, total: 200, percent: 25 }]]);
    await vi.waitFor(() => expect(welcome()?.querySelector('[data-sync-progress]')?.textContent).toContain('50 sur 200 morceaux · 25 %'));
    expect(welcome()?.querySelector('p')?.textContent).toContain('Tavrelo lit le catalogue');
    bridge.dispatch([['import-progress', { library_id: 9, current: 1, total: 2, percent: 50 }]]);
    await vi.waitFor(() => expect(welcome()?.querySelector('[data-sync-progress]')).toBeNull());
  });

  it('a first synchronisation that failed says so with its reason and offers a retry', async () => {
    const before = get(toasts).length;
    syncError = 'serveur : réponse illisible';
    bridge.dispatch([
      ['import-start', { library_id: 6, directory: 'Navidrome' }],
      ['import-complete', { library_id: 6, directory: 'Navidrome', total: 0, cancelled: false, duration_ms: 5, skipped: 0, error: syncError }]
    ]);
    await vi.waitFor(() => expect(welcome()?.querySelector('[data-sync-failed]')?.textContent).toBe("La synchronisation n'a pas abouti : serveur : réponse illisible"));
    expect(get(toasts).slice(before).map((n: any) => [n.type, n.title, n.message])).toEqual([['error', 'Synchronisation échouée', syncError]]);
    expect([...welcome()!.querySelectorAll('[data-step]')].map((s) => s.getAttribute('data-step'))).toEqual(['done', 'failed', 'waiting']);
    expect(syncButton()!.textContent?.trim()).toBe('Réessayer la synchronisation');
    // The retry succeeds: the library comes back without its failure.
    syncError = null;
    syncButton()!.click();
    await vi.waitFor(() => expect(welcome()?.querySelector('[data-sync-failed]')).toBeNull());
    expect(bridge.posted.find((p) => p.cmd === 'rescan_library')?.args).toEqual({ libraryId: 6, countsOnly: true });
  });

  it('cannot synchronise a server known to be offline', async () => {
    online = [[3, false]];
    await serverStore.check();
    flushSync();
    expect(syncButton()!.disabled).toBe(true);
    expect(welcome()?.querySelector('[data-online]')?.getAttribute('aria-label')).toBe('Serveur injoignable');
  });
});
