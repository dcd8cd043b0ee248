// A track table's row reused for another track, or redrawn in another mode,
// shows that track's own texts and links and nothing left from the one before.
import { afterEach, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import TrackTable from '../src/lib/components/tracks/TrackTable.svelte';
import { columnsFromKeys, type Track } from '../src/lib/library/columns';
import { selectionStore } from '../src/lib/library/selection';

let app: any;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  selectionStore.stop();
});

const first: Track = { id: 1, title: 'Aube', path: '/m/1.flac', artist: 'Ana', library_artist_id: 4, album: 'Lever', album_id: 5, year: 2001, track_number: 3, duration: 61, genre: 'Jazz', audio_format: 'FLAC', bits_per_sample: 24, sample_rate: 96000 };
const second: Track = { id: 2, title: '', filename: 'b.mp3', path: '/m/2.mp3', artist: null, library_artist_id: null, album: 'Sans lien', album_id: null, year: null, track_number: null, duration: 125, genre: null, audio_format: 'MP3', bitrate: 320 };

it('refills a row in place for the next track and follows the mode switches', () => {
  let tracks = $state.raw<Track[]>([first]);
  let detailed = $state(false);
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(TrackTable, {
    target,
    props: {
      libraryId: 3,
      positions: true,
      columns: columnsFromKeys(['index', 'title', 'album', 'genre', 'quality', 'duration']),
      get tracks() { return tracks; },
      get detailed() { return detailed; }
    }
  });
  flushSync();
  const row = () => target.querySelector('[data-piste]') as HTMLElement;
  const shown = (el: Element | null) => !!el && !el.closest('[hidden]');
  const links = () => [...row().querySelectorAll('a[href]')].filter(shown).map((a) => `${a.getAttribute('href')} ${a.textContent}`).sort();
  const cell = (key: string) => row().children[['index', 'title', 'album', 'genre', 'quality', 'duration'].indexOf(key)] as HTMLElement;
  const text = (el: Element) => [...el.querySelectorAll('*')].filter((e) => shown(e) && e.children.length === 0).map((e) => e.textContent).join('|');

  const before = row();
  expect(links()).toEqual(['/library/3/albums/5 Lever', '/library/3/artists/4 Ana']);
  expect([text(cell('index')).split('|')[0], row().querySelector('.titre')!.textContent, text(cell('genre')), text(cell('duration'))]).toEqual(['3', 'Aube', 'Jazz', '1:01']);
  expect(cell('quality').textContent).toContain('24');

  tracks = [second];
  flushSync();
  expect(row()).toBe(before);
  expect(links()).toEqual([]);
  expect(shown(row().querySelector('[data-texte="artiste"]'))).toBe(false);
  expect(text(cell('album'))).toBe('Sans lien');
  expect(cell('album').querySelector('[title]')?.getAttribute('title')).toBe('Sans lien');
  expect([row().querySelector('.titre')!.textContent, text(cell('genre')), text(cell('duration'))]).toEqual(['b.mp3', '', '2:05']);
  const number = row().querySelector('.estompe') as HTMLElement;
  expect([number.textContent, !!number.title]).toEqual(['1', true]);

  detailed = true;
  tracks = [first];
  flushSync();
  expect(row().querySelector('.estompe')).toBeNull();
  const details = row().querySelector('.details') as HTMLElement;
  expect(details.textContent).toContain('Lever');
  expect(details.textContent).toContain(' · 2001');
  expect(details.querySelector('.mono')?.textContent).toContain('24 bit');

  selectionStore.start();
  flushSync();
  expect(row().querySelector('.case')).not.toBeNull();
  selectionStore.stop();
  flushSync();
  expect(text(row().children[0])).toContain('3');
});
