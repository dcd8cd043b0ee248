// The network and remote settings pages: DLNA server fields and the amplifier list.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/network') } }));

const { portChange, nameChange } = await import('../src/lib/stores/dlna');
const { ampList, ampRemoteStore } = await import('../src/lib/stores/ampRemote');
const { settingsStore } = await import('../src/lib/stores/settings');
const { default: NetworkPage } = await import('../src/routes/settings/network/+page.svelte');
const { default: RemotePage } = await import('../src/routes/settings/remote/+page.svelte');

describe('DLNA fields', () => {
  it.each([
    ['80', 8200, 80], ['65535', 8200, 65535], ['70000', 8200, null], ['0', 8200, null], ['abc', 8200, null],
    ['80 ', 8200, null], [' 80', 8200, null], ['8200', 8200, null], ['', 8200, null], ['8.5', 8200, null]
  ])('port %j (current %d) gives %j', (text, current, port) => expect(portChange(text, current)).toBe(port));

  it.each([
    ['  Salon  ', 'Tavrelo', 'Salon'], ['', 'Tavrelo', null], ['   ', 'Tavrelo', null], ['Tavrelo', 'Tavrelo', null],
    ['Sa\u0000lon\u001b\n', 'Tavrelo', 'Salon'], ['x'.repeat(80), 'Tavrelo', 'x'.repeat(64)]
  ])('name %j (current %j) gives %j', (text, current, name) => expect(nameChange(text, current)).toBe(name));
});

describe('network page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];

  beforeEach(async () => {
    ({ posted } = installBridge({
      dlna_get_settings: () => ({ enabled: false, friendly_name: 'Tavrelo', port: 8200, uuid: 'u' }),
      dlna_status: () => ({ running: false, friendly_name: 'Tavrelo', port: 8200, url: null }),
      dlna_update_settings: (args) => ({ running: false, friendly_name: args.friendlyName ?? 'Tavrelo', port: args.port ?? 8200, url: null }),
      dlna_start: () => {
        throw 'commande pas encore disponible : dlna_start';
      }
    }));
    host = document.createElement('div');
    document.body.append(host);
    component = mount(NetworkPage, { target: host });
    await vi.waitFor(() => expect(host.querySelector('[data-dlna-port]')).not.toBeNull());
  });
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  const commit = async (selector: string, value: string) => {
    const input = host.querySelector<HTMLInputElement>(selector)!;
    input.value = value;
    input.dispatchEvent(new FocusEvent('blur'));
    await new Promise((r) => setTimeout(r, 0));
    return input;
  };
  const updates = () => posted.filter((p) => p.cmd === 'dlna_update_settings').map((p) => p.args);

  it('sends a new port alone, and nothing for bad ports or an empty name', async () => {
    for (const bad of ['70000', 'abc', '8200']) expect((await commit('[data-dlna-port]', bad)).value).toBe('8200');
    await commit('[data-dlna-name]', '   ');
    expect(updates()).toEqual([]);
    await commit('[data-dlna-port]', '80');
    await vi.waitFor(() => expect(updates()).toEqual([{ port: 80 }]));
    await commit('[data-dlna-name]', ' Salon ');
    await vi.waitFor(() => expect(updates()).toEqual([{ port: 80 }, { friendlyName: 'Salon' }]));
  });

  it('a refused start leaves the server shown as stopped', async () => {
    const row = [...host.querySelectorAll<HTMLElement>('.ligne')].find((r) => r.textContent?.includes('Partager sur le réseau'))!;
    row.querySelector<HTMLElement>('[role="switch"]')!.click();
    await vi.waitFor(() => expect(posted.some((p) => p.cmd === 'dlna_start')).toBe(true));
    flushSync();
    expect(row.querySelector('[role="switch"]')!.getAttribute('aria-checked')).toBe('false');
  });
});

describe('remote page', () => {
  const amp = (id: string) => ({ id, name: `Ampli ${id}`, brand: 'onkyo', model: 'TX', ip: `10.0.0.${id}`, port: 60128 });

  it('keeps the controlled amplifier first even when a new search lost it', () => {
    expect(ampList([amp('2'), amp('1')], amp('1')).map((a) => a.id)).toEqual(['1', '2']);
    expect(ampList([amp('2')], amp('9')).map((a) => a.id)).toEqual(['9', '2']);
    expect(ampList([amp('2')], null).map((a) => a.id)).toEqual(['2']);
  });

  it('a state event of the same amplifier that overtakes an answer is kept', async () => {
    const view = (id: string, connected: boolean) => ({ amp: amp(id), caps: {}, state: { connected } });
    // What the session publishes while the command runs, before its answer reaches the page.
    let during: unknown = null;
    const { dispatch } = installBridge(({ cmd, args }) => {
      if (during) dispatch([['amp-remote-state', during]]);
      if (cmd === 'amp_remote_select') return args.amp ? view(args.amp.id, false) : null;
      if (cmd === 'amp_remote_status') return view('4', false);
      return null;
    });
    await ampRemoteStore.init();
    // A receiver on the same machine: connected before the answer made when its session started.
    during = view('5', true);
    await ampRemoteStore.select(amp('5'));
    expect(get(ampRemoteStore).view).toEqual(view('5', true));
    // The last words of the session the choice ended do not replace the new one.
    during = view('5', true);
    await ampRemoteStore.select(amp('6'));
    expect(get(ampRemoteStore).view).toEqual(view('6', false));
    during = view('4', true);
    await ampRemoteStore.setEnabled(true);
    expect(get(ampRemoteStore).view).toEqual(view('4', true));
    during = null;
    await ampRemoteStore.select(null);
    expect(get(ampRemoteStore).view).toBeNull();
  });

  it('turning the remote on searches at once; turning it off hides the list', async () => {
    const { posted } = installBridge({
      amp_remote_discover: () => [amp('3')],
      amp_remote_status: () => null
    });
    await settingsStore.set('amp_remote', 'false');
    const host = document.createElement('div');
    document.body.append(host);
    const component = mount(RemotePage, { target: host });
    try {
      flushSync();
      expect(posted.some((p) => p.cmd === 'amp_remote_discover')).toBe(false);
      await settingsStore.set('amp_remote', 'true');
      flushSync();
      await vi.waitFor(() => expect(host.textContent).toContain('Ampli 3'));
      expect(posted.filter((p) => p.cmd === 'set_amp_remote_enabled').map((p) => p.args)).toEqual([{ enabled: false }, { enabled: true }]);
      await settingsStore.set('amp_remote', 'false');
      flushSync();
      await vi.waitFor(() => expect(host.textContent).not.toContain('Ampli 3'));
      expect(get(ampRemoteStore).found).toEqual([]);
    } finally {
      unmount(component);
      host.remove();
    }
  });
});
