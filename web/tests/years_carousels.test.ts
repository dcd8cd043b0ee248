// The years tab builds a decade's carousel only once its section comes within
// 600 px of the view (a placeholder before), and builds it again for another
// year or order. The observer is the test's own, so "comes near" is a call.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { anAlbum } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/library/2/years'), params: { library_id: '2' } } }));

class FakeObserver {
  static all: FakeObserver[] = [];
  targets: Element[] = [];
  constructor(public callback: IntersectionObserverCallback, public options: IntersectionObserverInit) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  disconnect() {
    this.targets = [];
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
  /** The element comes into the observer's reach. */
  static reach(el: Element) {
    for (const o of FakeObserver.all.filter((x) => x.targets.includes(el))) o.callback([{ target: el, isIntersecting: true } as any], o as any);
  }
}
vi.stubGlobal('IntersectionObserver', FakeObserver);

const albums = [
  ...Array.from({ length: 45 }, (_, i) => anAlbum({ id: String(100 + i), title: `Quatre-vingt ${i}`, artist: `A${i % 5}`, artist_id: String(i % 5), year: 1980 + (i % 10), total_tracks: 10 })),
  anAlbum({ id: '1', title: 'Nouveau', artist: 'Z', artist_id: '9', year: 2012, total_tracks: 8 }),
  anAlbum({ id: '2', title: 'Nouveau bis', artist: 'Z', artist_id: '9', year: 2015, total_tracks: 8 }),
  anAlbum({ id: '3', title: 'Sans date', artist: 'Z', artist_id: '9', year: null })
];

const { libraryContentStore } = await import('../src/lib/stores/library');
const { default: YearsPage } = await import('../src/routes/library/[library_id]/years/+page.svelte');

beforeAll(async () => {
  installBridge({ get_albums: () => albums, get_artists: () => [] });
  await libraryContentStore.load(2);
});
let host: HTMLElement;
let component: Record<string, unknown>;
afterEach(() => {
  unmount(component);
  host.remove();
  FakeObserver.all = [];
});

describe('years carousels', () => {
  it("counts a decade's albums, tracks and artists with their singular and plural words", () => {
    host = document.createElement('div');
    document.body.append(host);
    component = mount(YearsPage, { target: host });
    flushSync();
    const facts = (d: number) => host.querySelector(`[data-decade="${d}"] header small`)?.textContent?.replace(/\s+/g, ' ').trim();
    expect(facts(2010)).toBe('2 albums · 16 titres · 1 artiste');
    expect(facts(1980)).toBe('45 albums · 450 titres · 5 artistes');
  });

  it('draws placeholders until a section comes within 600 px, then only that decade gets its cards', () => {
    host = document.createElement('div');
    document.body.append(host);
    component = mount(YearsPage, { target: host });
    flushSync();
    const section = (d: number) => host.querySelector(`[data-decade="${d}"]`) as HTMLElement;
    expect(host.querySelectorAll('[data-carousel]').length).toBe(0);
    expect(host.querySelectorAll('[data-carousel-placeholder]').length).toBe(2);
    expect(FakeObserver.all.map((o) => o.options.rootMargin)).toEqual(['600px', '600px']);
    FakeObserver.reach(section(1980).querySelector('[data-carousel-placeholder]')!);
    flushSync();
    // The decade's first 40 albums, the newer decade still waiting.
    expect(section(1980).querySelectorAll('[data-carousel] > [data-carousel-row] > .case').length).toBe(40);
    expect(section(2010).querySelector('[data-carousel]')).toBeNull();
    expect(section(2010).querySelector('[data-carousel-placeholder]')).not.toBeNull();
  });

  it('builds the carousel again for a chosen year, from its start', () => {
    host = document.createElement('div');
    document.body.append(host);
    component = mount(YearsPage, { target: host });
    flushSync();
    const s = host.querySelector('[data-decade="1980"]') as HTMLElement;
    FakeObserver.reach(s.querySelector('[data-carousel-placeholder]')!);
    flushSync();
    const row = s.querySelector('[data-carousel-row]') as HTMLElement;
    row.scrollLeft = 500;
    const chip = [...s.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith('1984'))!;
    chip.click();
    flushSync();
    const rebuilt = s.querySelector('[data-carousel-row]') as HTMLElement;
    expect(rebuilt).not.toBe(row);
    expect(rebuilt.scrollLeft).toBe(0);
    expect(rebuilt.querySelectorAll(':scope > .case').length).toBe(5);
  });
});
