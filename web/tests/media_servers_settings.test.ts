// The media-server section of the storage page and its dialogs, against the
// real bridge: what a connection needs, the payload, the folders dialog, the
// controls hidden at once when a server is switched off, one synchronisation
// at a time, and the DLNA browser dropping late answers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aProfile, aServer } from './records';
import type { OfflineTrackStatus } from '../src/lib/generated/commands';

// A first mount of a whole page takes seconds on a loaded machine.
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/storage') } }));

const servers = await import('../src/lib/settings/servers');
const { profileSelector } = await import('../src/lib/profile/selector');
const { serverStore, offlineStore } = await import('../src/lib/stores/collections');
const { default: ServersSection } = await import('../src/lib/settings/storage/ServersSection.svelte');
const { default: AddServerDialog } = await import('../src/lib/settings/storage/AddServerDialog.svelte');
const { default: DlnaFolderBrowser } = await import('../src/lib/settings/storage/DlnaFolderBrowser.svelte');

const fields = (over: Partial<import('../src/lib/settings/servers').ConnectFields>) => ({
  kind: 'subsonic' as const, useApiKey: false, url: 'https://music.example.org', username: 'ann', password: 'pw', apiKey: '', ...over
});

describe('connection rules', () => {
  it.each([
    ['subsonic complete', {}, true],
    ['subsonic without password', { password: '' }, false],
    ['blank address', { url: '   ' }, false],
    ['jellyfin password mode, no password', { kind: 'jellyfin', password: '' }, true],
    ['jellyfin password mode, no user', { kind: 'jellyfin', username: ' ', password: '' }, false],
    ['jellyfin key mode with user', { kind: 'jellyfin', useApiKey: true, apiKey: 'k' }, true],
    ['jellyfin key mode without user', { kind: 'jellyfin', useApiKey: true, apiKey: 'k', username: '' }, false],
    ['subsonic key mode, no user', { useApiKey: true, apiKey: 'k', username: '' }, true],
    ['key mode, key of spaces', { useApiKey: true, apiKey: '   ' }, false],
    ['dlna with only an address', { kind: 'dlna', username: '', password: '' }, true]
  ] as const)('%s', (_, over, ok) => expect(servers.canConnect(fields(over as any))).toBe(ok));

  it('sends the password as typed or the trimmed key, never both', () => {
    expect(servers.connectPayload(fields({ url: ' https://m.example.org ', username: ' ann ', password: ' p w ' }))).toEqual({
      kind: 'subsonic', url: 'https://m.example.org', username: 'ann', password: ' p w ', apiKey: null
    });
    expect(servers.connectPayload(fields({ useApiKey: true, apiKey: ' key ' }))).toMatchObject({ password: null, apiKey: 'key' });
  });

  it.each([
    [{ transcode_format: null, transcode_bitrate: null }, 'raw', { format: null, bitrate: null }],
    [{ transcode_format: 'mp3', transcode_bitrate: 320 }, 'mp3-320', { format: 'mp3', bitrate: 320 }],
    [{ transcode_format: 'mp3', transcode_bitrate: null }, 'mp3-192', { format: 'mp3', bitrate: 192 }]
  ])('quality of %j is %s', (server, value, split) => {
    expect(servers.qualityValue(server as any)).toBe(value);
    expect(servers.splitQuality(value)).toEqual(split);
  });
});

const subsonic = aServer({
  id: 3, name: 'Maison', kind: 'subsonic', url: 'https://m.example.org', username: 'ann', server_type: 'navidrome', server_version: '0.53.3 (abc)',
  enabled: true, transcode_format: null, transcode_bitrate: null, pin_playlists: false, last_sync_at: null,
  libraries: [{ id: 11, name: 'Music', remote_folder_id: 'f1', total_tracks: 1200 }]
});
const other = { ...subsonic, id: 4, name: 'Bureau', libraries: [{ id: 12, name: 'Jazz', remote_folder_id: 'j', total_tracks: 3 }] };

describe('servers section', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];
  let held: Record<string, () => void>;
  let offlineRows: OfflineTrackStatus[];

  beforeEach(async () => {
    held = {};
    offlineRows = [];
    const hold = <T,>(name: string, answer: T) => new Promise<T>((r) => (held[name] = () => r(answer)));
    ({ posted } = installBridge({
      get_servers: () => [subsonic, other],
      servers_check: () => [[3, true], [4, false]],
      offline_list: () => offlineRows,
      offline_retry: () => 1,
      server_folders: () => [{ id: 'f1', name: 'Music' }, { id: 'f2', name: 'Podcasts' }, { id: 'f3', name: 'Live' }],
      server_set_enabled: () => hold('enabled', null),
      rescan_library: () => hold('rescan', { tracks: 0, added: 0, skipped: 0 })
    }));
    profileSelector.setProfile(aProfile({ id: 1, name: 'Admin' }));
    await serverStore.load(1);
  });
  afterEach(() => {
    unmount(component);
    host.remove();
    document.querySelectorAll('[data-dialog]').forEach((d) => d.closest('.fond')?.remove());
  });

  const mountFor = async (id: number) => {
    host = document.createElement('div');
    document.body.append(host);
    component = mount(ServersSection, { target: host });
    await vi.waitFor(() => expect(host.querySelector(`[data-server="${id}"]`)).not.toBeNull());
  };
  const block = (id: number) => host.querySelector<HTMLElement>(`[data-server="${id}"]`)!;
  const button = (root: ParentNode, text: string) => [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;

  it('loads and checks the servers of a newly selected profile, with their facts and reachability', async () => {
    profileSelector.setProfile(aProfile({ id: 2, name: 'Ann' }));
    await mountFor(3);
    expect(posted.filter((p) => p.cmd === 'get_servers').at(-1)!.args).toEqual({ profilId: 2 });
    expect(block(3).textContent).toContain('Navidrome · 0.53.3 · ann · https://m.example.org');
    await vi.waitFor(() => expect(block(3).querySelector('[title="Serveur connecté"]')).not.toBeNull());
    expect(block(4).querySelector('[title="Serveur injoignable"]')).not.toBeNull();
    expect(block(3).textContent).toContain('Music · ' + new Intl.NumberFormat('fr').format(1200));
    expect(block(3).textContent).toContain('Jamais synchronisé');
  });

  it('shows the offline copies the server refused with their reason, and retries them', async () => {
    offlineRows = [
      { path: 'remote://3/a', server_id: 3, ready: true, size: 1000, failure: null, refused: false },
      { path: 'remote://3/b', server_id: 3, ready: false, size: null, failure: 'fichier refusé : HTTP 404', refused: true },
      { path: 'remote://4/c', server_id: 4, ready: false, size: null, failure: null, refused: false }
    ];
    await mountFor(3);
    await offlineStore.load();
    await vi.waitFor(() => expect(block(3).querySelector('[data-offline-failed]')?.textContent).toContain('1 copie hors ligne impossible : fichier refusé : HTTP 404'));
    expect(block(4).querySelector('[data-offline-failed]')).toBeNull();
    button(block(3).querySelector('[data-offline-failed]')!, 'Réessayer').click();
    await vi.waitFor(() => expect(posted.find((p) => p.cmd === 'offline_retry')?.args).toEqual({ paths: ['remote://3/b'] }));
    offlineRows = [];
    await offlineStore.load();
  });

  it('switching a server off hides its quality, pin and sync controls before the back end answers', async () => {
    await mountFor(3);
    expect(block(3).querySelector('select')).not.toBeNull();
    expect(block(3).textContent).toContain('Épingler ses playlists');
    block(3).querySelector<HTMLElement>('[role="switch"][aria-label="Serveur activé"]')!.click();
    flushSync();
    expect(block(3).querySelector('select')).toBeNull();
    expect(block(3).textContent).not.toContain('Épingler ses playlists');
    expect(button(block(3), 'Synchroniser')).toBeUndefined();
    expect(button(block(3), 'Retirer')).toBeDefined();
    expect(posted.find((p) => p.cmd === 'server_set_enabled')!.args).toEqual({ serverId: 3, enabled: false });
    held.enabled();
  });

  it('one synchronisation at a time: the other sync buttons wait until it ends', async () => {
    await mountFor(3);
    button(block(3), 'Synchroniser').click();
    flushSync();
    await vi.waitFor(() => expect(posted.some((p) => p.cmd === 'rescan_library')).toBe(true));
    flushSync();
    expect(button(block(4), 'Synchroniser').disabled).toBe(true);
    expect(posted.find((p) => p.cmd === 'rescan_library')!.args).toEqual({ libraryId: 11, countsOnly: true });
    held.rescan();
    await vi.waitFor(() => expect(button(block(4), 'Synchroniser').disabled).toBe(false));
  });

  it('the folders dialog shows added folders ticked and fixed, and counts only new ones', async () => {
    await mountFor(3);
    button(block(3), 'Dossiers…').click();
    flushSync();
    const dialog = () => document.querySelector<HTMLElement>('[data-dialog="server-folders"]')!;
    await vi.waitFor(() => expect(dialog().querySelector('[data-folder="f1"]')).not.toBeNull());
    const f1 = dialog().querySelector<HTMLInputElement>('[data-folder="f1"]')!;
    expect([f1.checked, f1.disabled]).toEqual([true, true]);
    expect(dialog().textContent).toContain('Déjà ajouté');
    const add = dialog().querySelector<HTMLButtonElement>('[data-folders-add]')!;
    expect([add.textContent?.trim(), add.disabled]).toEqual(['Ajouter (0)', true]);
    dialog().querySelector<HTMLInputElement>('[data-folder="f3"]')!.click();
    flushSync();
    expect(add.textContent?.trim()).toBe('Ajouter (1)');
    add.click();
    await vi.waitFor(() => expect(posted.find((p) => p.cmd === 'server_add_libraries')?.args).toEqual({ serverId: 3, folderIds: ['f3'] }));
  });
});

describe('add-server dialog', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  it('refuses incomplete fields, probes, then adds the ticked folders; the password never reaches the console', async () => {
    const logged: string[] = [];
    const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')))
    );
    const { posted } = installBridge({
      server_probe: (args) => ({ name: 'Navidrome', url: args.url + '/', info: { kind: 'subsonic', version: '1.16.1', open_subsonic: true, extensions: [] }, folders: [{ id: '1', name: 'Music' }, { id: '2', name: 'Audiobooks' }] }),
      server_add: (args) => aServer({ id: 9, name: args.name ?? 'Navidrome' }),
      get_servers: () => []
    });
    profileSelector.setProfile(aProfile({ id: 1, name: 'Admin' }));
    host = document.createElement('div');
    document.body.append(host);
    const onclose = vi.fn();
    component = mount(AddServerDialog, { target: host, props: { onclose } });
    const dialog = host.querySelector<HTMLElement>('[data-dialog="add-server"]')!;
    const type = (css: string, value: string) => {
      const input = dialog.querySelector<HTMLInputElement>(css)!;
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    };
    type('[data-server-url]', 'https://music.example.org');
    type('[data-server-username]', 'ann');
    dialog.querySelector<HTMLButtonElement>('[data-server-connect]')!.click();
    flushSync();
    expect(dialog.querySelector('[data-server-error]')?.textContent).toBe("Renseignez l'adresse et les identifiants.");
    type('[data-server-password]', 's3cr3t-pass');
    expect(dialog.querySelector('[data-server-error]')).toBeNull();
    dialog.querySelector<HTMLButtonElement>('[data-server-connect]')!.click();
    await vi.waitFor(() => expect(dialog.querySelector('[data-server-name]')).not.toBeNull());
    expect(dialog.textContent).toContain('Subsonic · 1.16.1 · OpenSubsonic · https://music.example.org/');
    dialog.querySelector<HTMLInputElement>('[data-server-folder="2"]')!.click();
    flushSync();
    type('[data-server-name]', '  Maison ');
    const add = dialog.querySelector<HTMLButtonElement>('[data-server-add]')!;
    expect(add.textContent?.trim()).toBe('Ajouter (1)');
    add.click();
    await vi.waitFor(() => expect(onclose).toHaveBeenCalled());
    const sent = posted.find((p) => p.cmd === 'server_add')!.args;
    expect(sent).toMatchObject({ kind: 'subsonic', url: 'https://music.example.org/', username: 'ann', password: 's3cr3t-pass', name: 'Maison', folderIds: ['1'] });
    spies.forEach((s) => s.mockRestore());
    expect(logged.filter((l) => l.includes('s3cr3t-pass'))).toEqual([]);
  });
});

describe('DLNA folder browser', () => {
  it('going back before a sub-folder answers shows the root’s children, not the late answer', async () => {
    let release: (() => void) | null = null;
    installBridge(({ cmd, args }) => {
      if (cmd !== 'server_browse') return null;
      if (args.objectId === '0') return [{ id: '64', name: 'Musique', children: 2 }, { id: '65', name: 'Vide', children: 0 }];
      return new Promise((r) => (release = () => r([{ id: '640', name: 'En retard', children: null }])));
    });
    const host = document.createElement('div');
    document.body.append(host);
    const component = mount(DlnaFolderBrowser, { target: host, props: { url: 'http://127.0.0.1:8200/rootDesc.xml' } });
    await vi.waitFor(() => expect(host.querySelector('[data-dlna-entry="64"]')).not.toBeNull());
    expect(host.querySelector('[data-dlna-entry="65"] button')).toBeNull();
    host.querySelector<HTMLButtonElement>('[data-dlna-entry="64"] button')!.click();
    await vi.waitFor(() => expect(release).not.toBeNull());
    host.querySelector<HTMLButtonElement>('nav button')!.click();
    await vi.waitFor(() => expect(host.querySelector('[data-dlna-entry="64"]')).not.toBeNull());
    release!();
    await new Promise((r) => setTimeout(r, 10));
    flushSync();
    expect(host.querySelector('[data-dlna-entry="640"]')).toBeNull();
    expect(host.querySelector('[data-dlna-entry="64"]')).not.toBeNull();
    unmount(component);
    host.remove();
  });
});
