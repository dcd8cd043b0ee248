// The track page's header and file card: the media-server badge in the
// kicker and in the file card (which shows no local path for it), the image
// that opens enlarged, and the mini header once the page scrolled.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aLibrary, aProfile, aTrackView } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/tracks/11'), params: { library_id: '2', track_id: '11' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { default: TrackPage } = await import('../src/routes/library/[library_id]/tracks/[track_id]/+page.svelte');

const local = aTrackView({ id: '11', library_id: 2, path: '/music/so-what.flac', title: 'So What', artist: 'Miles Davis', duration: 562, album: 'Kind of Blue', thumbnail_path: '/c/11.jpg', created_at: '2024-03-01 10:00:00' });
const remote = { ...local, id: '12', path: 'remote://3/abc', title: 'Distant' };

beforeAll(async () => {
  installBridge({
    get_all_profiles: () => [aProfile({ id: 1, name: 'Moi' })],
    get_library: () => aLibrary({ id: 2, name: 'Disques', profil_id: 1 }),
    get_track: (args) => {
      // As the back end: a track's id is text, a number in its place is refused.
      if (typeof args.libraryTrackId !== 'string')
        throw 'invalid args `libraryTrackId` for command `get_track`: invalid type: integer, expected a string';
      const track = [local, remote].find((t) => t.id === args.libraryTrackId);
      if (!track) throw 'Failed to get track: no rows returned by a query that expected to return at least one row';
      return track;
    }
  });
  await profileSelector.init();
});
let host: HTMLElement;
let component: Record<string, unknown>;
afterEach(() => {
  unmount(component);
  host.remove();
});
async function open(id: number) {
  address.params = { library_id: '2', track_id: String(id) };
  host = document.createElement('div');
  document.body.append(host);
  component = mount(TrackPage, { target: host });
  flushSync();
  await vi.waitFor(() => expect(host.querySelector(`[data-track-page="${id}"]`)).not.toBeNull());
}

describe('track page header and file card', () => {
  it.each([
    ['a local file: its path, no badge', 11, false],
    ['a media-server track: the badge in the kicker and the file card, no path', 12, true]
  ])('%s', async (_n, id, fromServer) => {
    await open(id);
    expect(host.querySelector('.surtitre [data-server="3"]') != null).toBe(fromServer);
    expect(host.querySelector('[data-track-source] [data-server="3"]') != null).toBe(fromServer);
    expect(host.querySelector('.chemin b')?.textContent ?? null).toBe(fromServer ? null : 'so-what.flac');
  });

  it('likes and unlikes the track from its heart', async () => {
    await open(11);
    const heart = () => host.querySelector<HTMLButtonElement>('[data-track-like] button')!;
    expect(heart().getAttribute('aria-pressed')).toBe('false');
    heart().click();
    await vi.waitFor(() => expect(heart().getAttribute('aria-pressed')).toBe('true'));
    heart().click();
    await vi.waitFor(() => expect(heart().getAttribute('aria-pressed')).toBe('false'));
  });

  it('opens its image enlarged and shows image, title and artist in the bar once scrolled', async () => {
    await open(11);
    const cover = host.querySelector<HTMLButtonElement>('.entete [data-zoomable-cover]')!;
    expect(cover).not.toBeNull();
    cover.click();
    flushSync();
    expect(document.querySelector('[data-cover-zoom]')).not.toBeNull();
    document.querySelector<HTMLButtonElement>('[data-cover-zoom] .voile')!.click();
    flushSync();
    expect(host.querySelector('[data-track-mini]')).toBeNull();
    const frame = host.querySelector<HTMLElement>('.cadre-detail')!;
    frame.scrollTop = 400;
    frame.dispatchEvent(new Event('scroll'));
    flushSync();
    expect([...host.querySelectorAll('[data-track-mini] > *')].map((e) => e.textContent)).toEqual(['So What', 'Miles Davis']);
    expect(host.querySelector('.barre .mini-image')).not.toBeNull();
  });
});
