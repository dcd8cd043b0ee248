// The search page: a track row's menu from its more button and from a right
// click, and composers without a picture drawn as a monogram.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aSearchResult, aTrack } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/search?q=bach') } }));

const { trackMenu } = await import('../src/lib/library/playback');
const { default: SearchPage } = await import('../src/routes/search/+page.svelte');

const results = [
  aSearchResult({ result_type: 'composer', id: 'Johann Sebastian Bach', title: 'Johann Sebastian Bach', library_id: 2 }),
  aSearchResult({ result_type: 'track', id: 't1', title: 'Air', subtitle: 'Orchestre', path: '/m/air.flac', library_id: 2 }),
  aSearchResult({ result_type: 'artist', id: '9', title: 'Bach Collegium', library_id: 2, thumbnail_path: '/p/bc.jpg' })
];

let host: HTMLElement;
let component: Record<string, unknown>;
beforeEach(async () => {
  installBridge({ search: () => results, get_tracks_view_by_paths: () => [aTrack({ id: 't1', path: '/m/air.flac', duration: 300 })] });
  host = document.createElement('div');
  document.body.append(host);
  component = mount(SearchPage, { target: host });
  flushSync();
  await vi.waitFor(() => expect(host.querySelector('[data-search-track]')).not.toBeNull());
});
afterEach(() => {
  unmount(component);
  host.remove();
  trackMenu.set(null);
});

describe('search page', () => {
  it('counts the results with their singular and plural words', () => {
    expect(host.querySelector('[data-search-page] .entete p')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('1 titre · 0 albums · 1 artiste · 1 compositeur');
  });

  it('opens the track menu from the more button and from a right click, with navigation', () => {
    host.querySelector<HTMLButtonElement>('[data-track-more]')!.click();
    expect(get(trackMenu)).toMatchObject({ track: { path: '/m/air.flac', title: 'Air', id: 't1', library_id: 2 }, libraryId: 2, showNavigation: true });
    trackMenu.set(null);
    host.querySelector('[data-search-track]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 12, clientY: 34 }));
    expect(get(trackMenu)).toMatchObject({ x: 12, y: 34, track: { path: '/m/air.flac' } });
  });

  it('draws a composer without a picture as its monogram, and an artist with its picture', () => {
    expect(host.querySelector('[data-search-tile="composer"] .monogramme')?.textContent?.trim()).toBe('JB');
    expect(host.querySelector('[data-search-tile="artist"] .monogramme')).toBeNull();
  });
});
