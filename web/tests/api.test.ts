import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { convertFileSrc, emit, emitTo, errorText, invoke, listen, listenOnce, toasts } from '../src/lib/stores/api';
import { aProfile } from './records';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('commands through the shell bridge', () => {
  it('sends an empty object when called without arguments, and resolves to the answer', async () => {
    const profiles = [aProfile({ id: 1, name: 'Moi' })];
    const { posted } = installBridge({ get_all_profiles: () => profiles });
    await expect(invoke('get_all_profiles')).resolves.toEqual(profiles);
    await invoke('take_launch_commands', undefined);
    expect(posted).toEqual([
      { cmd: 'get_all_profiles', args: {} },
      { cmd: 'take_launch_commands', args: {} }
    ]);
  });

  it('passes camelCase arguments and records unchanged', async () => {
    const { posted } = installBridge();
    await invoke('add_queue_track', { profilId: 2, payload: { profil_id: 2, source_id: null } });
    expect(posted[0]).toEqual({ cmd: 'add_queue_track', args: { profilId: 2, payload: { profil_id: 2, source_id: null } } });
  });

  it('rejects with the back end error text, signals included', async () => {
    installBridge(({ cmd }) => {
      throw cmd === 'add_directory' ? 'deja_en_cours' : 'Bibliothèque introuvable';
    });
    await expect(invoke('add_directory', { libraryId: 1, directory: '/m' })).rejects.toBe('deja_en_cours');
    const error = await invoke('get_library', { libraryId: 9 }).catch((e) => e);
    expect(errorText(error)).toBe('Bibliothèque introuvable');
  });

  it('fails clearly without a bridge', async () => {
    delete (window as any).__TAVRELO__;
    await expect(invoke('get_all_profiles')).rejects.toMatch(/Pont natif/);
  });
});

describe('events', () => {
  it('delivers payloads to listeners until they unlisten', async () => {
    const { posted, dispatch } = installBridge();
    const seen: unknown[] = [];
    const stop = await listen('import-progress', (e) => seen.push(e.payload));
    expect(posted[0].cmd).toBe('plugin:event|listen');
    expect(posted[0].args).toEqual({ event: 'import-progress', target: { kind: 'Any' }, handler: expect.any(Number) });

    dispatch([['import-progress', 1], ['other-event', 'x'], ['import-progress', { done: 2 }]]);
    await stop();
    dispatch([['import-progress', 3]]);
    expect(seen).toEqual([1, { done: 2 }]);
    expect(posted.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'import-progress', eventId: posted[0].args.handler } });
  });

  it('names a target label, and a refused registration leaves no listener behind', async () => {
    const { posted, dispatch } = installBridge((m) => {
      if (m.cmd === 'plugin:event|listen' && m.args.event === 'refused') throw 'plugin:event|listen not allowed';
      return null;
    });
    await listen('track-advanced', () => {}, { target: 'main' });
    expect(posted[0].args.target).toEqual({ kind: 'AnyLabel', label: 'main' });
    const seen: unknown[] = [];
    // @ts-expect-error: an event the back end does not send is refused by the type check too
    await expect(listen('refused', (e) => seen.push(e.payload))).rejects.toBe('plugin:event|listen not allowed');
    dispatch([['refused', 1]]);
    expect(seen).toEqual([]);
  });

  it('listenOnce hears only the first event, even of a batch', async () => {
    const { posted, dispatch } = installBridge();
    const seen: unknown[] = [];
    await listenOnce('cli-command', (e) => seen.push(e.payload));
    dispatch([['cli-command', 'play'], ['cli-command', 'next']]);
    await tick();
    dispatch([['cli-command', 'stop']]);
    expect(seen).toEqual(['play']);
    expect(posted.filter((p) => p.cmd === 'plugin:event|unlisten')).toHaveLength(1);
  });

  it('emits to the page and to a labelled target', async () => {
    const { posted } = installBridge();
    await emit('aide-terme', 'dop');
    await emitTo('main', 'aide-terme', 'dac');
    expect(posted).toEqual([
      { cmd: 'plugin:event|emit', args: { event: 'aide-terme', payload: 'dop' } },
      { cmd: 'plugin:event|emit_to', args: { target: { kind: 'AnyLabel', label: 'main' }, event: 'aide-terme', payload: 'dac' } }
    ]);
  });
});

describe('toasts', () => {
  it('gives distinct increasing ids and the default duration', () => {
    const a = toasts.push({ type: 'success', title: 'A' });
    const b = toasts.push({ type: 'error', title: 'B', message: 'x', duration: 5000 });
    expect(b).toBeGreaterThan(a);
    const list = get(toasts);
    expect(list.map((n) => [n.id, n.duration])).toEqual([
      [a, 2500],
      [b, 5000]
    ]);
    toasts.remove(a);
    expect(get(toasts).map((n) => n.id)).toEqual([b]);
  });
});

describe('local file addresses', () => {
  it.each([
    ['/home/ana/Music/cover.jpg', 'asset://localhost/home/ana/Music/cover.jpg'],
    ['/home/ana/AC#DC ?/50% off.png', 'asset://localhost/home/ana/AC%23DC%20%3F/50%25%20off.png'],
    ['/home/ana/Café/été.jpg', 'asset://localhost/home/ana/Caf%C3%A9/%C3%A9t%C3%A9.jpg'],
    ['relative/x.png', 'asset://localhost/relative/x.png']
  ])('%s', (path, url) => {
    expect(convertFileSrc(path)).toBe(url);
    // what the shell decodes is the path itself
    expect(decodeURIComponent(new URL(url.replace('asset:', 'http:')).pathname)).toBe(path.startsWith('/') ? path : '/' + path);
  });
});

describe('error texts', () => {
  it.each([
    ['Erreur disque', 'Erreur disque'],
    [new Error('boom'), 'boom'],
    [{ message: 'objet' }, 'objet'],
    [42, '42'],
    [null, ''],
    [undefined, '']
  ])('%s', (value, text) => expect(errorText(value)).toBe(text));
});
