// Blurred covers: the back end's pre-blurred copy by default, the cover
// itself filtered when "live" blurring is chosen and light effects are off,
// and no late answer for a replaced path; what the lyrics panel draws behind
// its text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

const { default: BlurredCover } = await import('../src/lib/components/BlurredCover.svelte');
const { settingsStore, lightEffects } = await import('../src/lib/stores/settings');
const { clearCoverCaches } = await import('../src/lib/covers/covers');
const { lyricsBackdrop, LYRICS_GRADIENTS } = await import('../src/lib/player/lyrics');

describe('blurred cover', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];
  let held: Map<string, (answer: string) => void>;

  beforeEach(() => {
    held = new Map();
    clearCoverCaches();
    ({ posted } = installBridge({
      resolve_blurred_cover: (args) => new Promise<string>((r) => held.set(args.path, r)),
      resolve_cover_thumbnail: (args) => args.path
    }));
    host = document.createElement('div');
    document.body.append(host);
  });
  afterEach(async () => {
    unmount(component);
    host.remove();
    await settingsStore.set('blurred_backgrounds', 'precomputed');
    lightEffects.set(false);
  });
  const img = () => host.querySelector<HTMLImageElement>('img');

  it('asks for the pre-blurred copy and drops the answer of a path since replaced', async () => {
    const props = $state({ path: '/covers/full/a.jpg' });
    component = mount(BlurredCover, { target: host, props: { get path() { return props.path; }, saturation: 1.5, blur: 6 } });
    flushSync();
    await vi.waitFor(() => expect(held.has('/covers/full/a.jpg')).toBe(true));
    expect(posted.find((p) => p.cmd === 'resolve_blurred_cover')!.args).toEqual({ path: '/covers/full/a.jpg', saturation: 1.5, flou: 6 });
    expect(img()).toBeNull();
    props.path = '/covers/full/b.jpg';
    flushSync();
    await vi.waitFor(() => expect(held.has('/covers/full/b.jpg')).toBe(true));
    held.get('/covers/full/a.jpg')!('/cache/blur/a.jpg');
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(img()).toBeNull();
    held.get('/covers/full/b.jpg')!('/cache/blur/b.jpg');
    await vi.waitFor(() => expect(img()?.getAttribute('src')).toBe('asset://localhost/cache/blur/b.jpg'));
    expect(img()?.dataset.blurred).toBe('precomputed');
  });

  it.each([
    [false, 'live', '2x'],
    [true, 'precomputed', null]
  ])('with live blurring and light effects %s draws it %s', async (light, mode, folder) => {
    await settingsStore.set('blurred_backgrounds', 'live');
    lightEffects.set(light);
    component = mount(BlurredCover, { target: host, props: { path: '/covers/full/a.jpg', saturation: 1.5, liveRadius: 60 } });
    flushSync();
    if (folder) {
      await vi.waitFor(() => expect(img()?.getAttribute('src')).toBe(`asset://localhost/covers/${folder}/a.jpg`));
      expect(img()?.style.filter).toBe('blur(60px) saturate(1.5)');
      expect(posted.some((p) => p.cmd === 'resolve_blurred_cover')).toBe(false);
    } else {
      await vi.waitFor(() => expect(held.size).toBe(1));
      expect(img()).toBeNull();
    }
    expect(img()?.dataset.blurred ?? 'precomputed').toBe(mode);
  });
});

describe('lyrics backdrop', () => {
  it.each([
    ['a stored cover', '/m/a.flac', '/covers/full/a.jpg', null, { kind: 'cover', path: '/covers/full/a.jpg' }],
    ['a web cover', '/m/a.flac', 'https://img.example/a.jpg', null, { kind: 'image', src: 'https://img.example/a.jpg' }],
    ['the tags picture when the cover is the no-cd image', '/m/a.flac', '/images/no-cd.png', 'data:image/png;base64,AA', { kind: 'image', src: 'data:image/png;base64,AA' }],
    ['the tags picture when the cover is a data address', '/m/a.flac', 'data:image/png;base64,BB', 'data:image/png;base64,AA', { kind: 'image', src: 'data:image/png;base64,AA' }],
    ['the fixed gradient without a track', null, '/covers/full/a.jpg', null, { kind: 'gradient', gradient: LYRICS_GRADIENTS[0] }]
  ])('shows %s', (_what, path, cover, attached, expected) => expect(lyricsBackdrop(path, cover, attached)).toEqual(expected));

  it('falls back to a gradient that the path always picks the same way', () => {
    const a = lyricsBackdrop('/m/b', '/images/no-cd.png', null);
    expect(a).toEqual({ kind: 'gradient', gradient: LYRICS_GRADIENTS[('/m/b'.split('').reduce((s, c) => s + c.charCodeAt(0), 0)) % 6] });
    expect(lyricsBackdrop('/m/b', null, '/images/no-cd.png')).toEqual(a);
  });
});

describe('lyrics panel background', () => {
  it('blurs the playing track stored cover with the panel settings', async () => {
    clearCoverCaches();
    const { posted } = installBridge({ resolve_blurred_cover: () => '/cache/blur/a.jpg', get_lyrics: () => null });
    const { queueState, player } = await import('../src/lib/stores/queue');
    const { lyricsPanelOpened } = await import('../src/lib/player/lyrics');
    const { default: LyricsPanel } = await import('../src/lib/player/LyricsPanel.svelte');
    queueState.loadContext([{ path: '/m/a.flac', title: 'A', thumbnail_path: '/covers/full/a.jpg' }], '/m/a.flac');
    player.update({ pathFile: '/m/a.flac' });
    lyricsPanelOpened.set(true);
    const host = document.createElement('div');
    document.body.append(host);
    const panel = mount(LyricsPanel, { target: host });
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-testid="lyrics-panel"] img[data-blurred]')?.getAttribute('src')).toBe('asset://localhost/cache/blur/a.jpg'));
    expect(posted.find((p) => p.cmd === 'resolve_blurred_cover')!.args).toEqual({ path: '/covers/full/a.jpg', saturation: 1.5, flou: 6 });
    expect(host.querySelector<HTMLElement>('[data-testid="lyrics-panel"]')!.dataset.backdrop).toBe('cover');
    unmount(panel);
    host.remove();
    lyricsPanelOpened.close();
  });
});
