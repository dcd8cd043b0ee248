// The home hero's side cards: cover, play overlay and duration, and the
// "see all" of the recent tracks that goes down to the history section.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aLibrary, aProfile, aRecentFile } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn(), beforeNavigate: () => {}, afterNavigate: () => {} }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/') } }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore } = await import('../src/lib/stores/library');
const { recent } = await import('../src/lib/stores/collections');
const { settingsStore } = await import('../src/lib/stores/settings');
const { default: HomePage } = await import('../src/lib/home/HomePage.svelte');

const history = [
  { path: '/m/new.flac', title: 'Le plus récent', artist: 'A', duration: 200, last_played_at: '2026-12-27 10:00:00' },
  { path: '/m/kind.flac', title: 'So What', artist: 'Miles Davis', duration: 562, thumbnail_path: '/covers/kob.jpg', last_played_at: '2026-12-27 09:00:00' },
  { path: '/m/bare.flac', title: 'Nu', artist: 'B', last_played_at: '2026-12-26 09:00:00' }
].map((file, i) => aRecentFile({ id: i + 1, ...file }));
beforeAll(async () => {
  installBridge({
    get_all_profiles: () => [aProfile({ id: 1, name: 'Moi' })],
    get_libraries: () => [aLibrary({ id: 2, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 40, is_default: true })],
    get_recent_files: () => history
  });
  await profileSelector.init();
  await libraryStore.init();
  await recent.refreshRecent();
});
let host: HTMLElement;
let component: Record<string, unknown>;
afterEach(() => {
  unmount(component);
  host.remove();
});
function show() {
  host = document.createElement('div');
  document.body.append(host);
  component = mount(HomePage, { target: host });
  flushSync();
}

describe('home hero side cards', () => {
  it('show cover or placeholder, a play overlay and the duration when known', async () => {
    show();
    await vi.waitFor(() => expect(host.querySelectorAll('[data-side-card]').length).toBe(2));
    const cards = [...host.querySelectorAll('[data-side-card]')];
    expect(cards.map((c) => [c.querySelector('.textes-carte > span')?.textContent, c.querySelector('.duree-carte')?.textContent ?? null])).toEqual([
      ['So What', '09:22'], ['Nu', null]
    ]);
    expect(cards.map((c) => c.querySelector('.vignette-carte .survol-lecture') != null)).toEqual([true, true]);
    expect(cards[1].querySelector('.vignette-carte svg, .vignette-carte [class*="icon"]')).not.toBeNull();
  });

  it.each([
    ['shown with the history section, scrolling down to it', 'true', true],
    ['absent when home shows no history', 'false', false]
  ])('"see all" of the recent tracks: %s', async (_n, setting, shown) => {
    await settingsStore.set('show_recent_in_home', setting);
    const scrolled: string[] = [];
    (Element.prototype as any).scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    show();
    await vi.waitFor(() => expect(host.querySelectorAll('[data-side-card]').length).toBe(2));
    const button = host.querySelector<HTMLButtonElement>('[data-see-history]');
    expect(button != null).toBe(shown);
    button?.click();
    expect(scrolled).toEqual(shown ? ['recemment-joues'] : []);
    await settingsStore.set('show_recent_in_home', 'true');
  });
});
