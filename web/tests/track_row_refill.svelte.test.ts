// A track table's row reused for another track, or redrawn in another mode,
// shows that track's own texts and links and nothing left from the one before.
import { afterEach, expect, it, vi } from 'vitest';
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

/** The table's body of 1,000 rows scrolled to `row`, and the frames that asks for run. */
function scrollBody(body: HTMLElement, frames: FrameRequestCallback[], row: number) {
  vi.spyOn(body, 'getBoundingClientRect').mockReturnValue({ top: -row * 58, bottom: 0, left: 0, right: 0, width: 800, height: 1000 * 58, x: 0, y: 0, toJSON: () => ({}) } as DOMRect);
  window.dispatchEvent(new Event('scroll'));
  while (frames.length) frames.shift()!(performance.now());
  flushSync();
}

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

it('refills the same rows while it scrolls, with each track its own number, stars (once the scroll slows down), quality, check, like and playing mark', async () => {
  const { readable } = await import('svelte/store');
  const { trackPlayback } = await import('../src/lib/library/playback');
  trackPlayback.update((p) => ({ ...p, loadedFile: readable({ path: '/m/305.flac', status: 'playing' }), liked: readable(new Set(['/m/306.flac'])) }));
  // Every third track is hi-res and numbered, the others lossy and unnumbered
  // (shown by their dimmed place); the ratings go round 0 to 5 in half steps.
  const tracks: Track[] = Array.from({ length: 1000 }, (_, i) => ({
    id: i + 1, title: `Titre ${i + 1}`, path: `/m/${i + 1}.flac`, duration: 60 + i, rating: (i % 11) / 2 || null,
    track_number: i % 3 === 0 ? i + 1 : null,
    ...(i % 3 === 0 ? { audio_format: 'FLAC', bits_per_sample: 24, sample_rate: 96000 } : { audio_format: 'MP3', bitrate: 192 })
  }));
  vi.useFakeTimers();
  const frames: FrameRequestCallback[] = [];
  const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => (frames.push(cb), frames.length));
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(TrackTable, { target, props: { libraryId: 3, positions: true, tracks, columns: columnsFromKeys(['index', 'title', 'quality', 'rating', 'duration']) } });
  flushSync();
  const body = target.querySelector('.corps') as HTMLElement;
  // The first build makes the rows down to the view's bottom; the margin below comes once that frame is drawn.
  const firstBuild = body.querySelectorAll('.ligne-morceau').length;
  expect(firstBuild).toBe(Math.ceil(window.innerHeight / 58) + 1);
  while (frames.length) frames.shift()!(performance.now());
  vi.runOnlyPendingTimers();
  flushSync();
  const slots = [...body.querySelectorAll<HTMLElement>('.ligne-morceau')];
  expect(slots.length).toBe(firstBuild + 8);
  const scrollTo = (row: number) => scrollBody(body, frames, row);
  const shown = () => [...body.querySelectorAll<HTMLElement>('[data-piste]')];
  /** What a row shows, read from the document. */
  const seen = (row: HTMLElement) => {
    const number = row.querySelector('[data-texte="numero"]') as HTMLElement | null;
    return {
      title: row.querySelector('.titre')!.textContent,
      number: number && !number.hidden ? `${number.textContent}${number.classList.contains('estompe') ? ' dim' : ''}` : 'bars',
      // The filled stars' width: whole stars of 16 px and their 1 px gaps, then a half.
      stars: ((w) => Math.floor(w / 17) + (w % 17 ? 0.5 : 0))(parseFloat((row.querySelector('.pleines') as HTMLElement).style.width)),
      quality: row.querySelector('.puce-qualite')!.className.includes('hires') ? 'hires' : 'lossy',
      duration: row.children[4].textContent,
      marks: [row.classList.contains('courant') && 'playing', row.querySelector('.aimer.aime') && 'liked', row.classList.contains('coche') && 'checked', row.tabIndex === 0 && 'stop'].filter(Boolean).join(' ')
    };
  };
  const expected = (id: number, first: number, checked: number[] = []) => {
    const i = id - 1;
    return {
      title: `Titre ${id}`,
      number: id === 305 ? 'bars' : i % 3 === 0 ? String(id) : `${id} dim`,
      stars: (i % 11) / 2,
      quality: i % 3 === 0 ? 'hires' : 'lossy',
      duration: `${Math.floor((60 + i) / 60)}:${String((60 + i) % 60).padStart(2, '0')}`,
      marks: [id === 305 && 'playing', id === 306 && 'liked', checked.includes(id) && 'checked', id === first && 'stop'].filter(Boolean).join(' ')
    };
  };
  const height = () => [...body.querySelectorAll<HTMLElement>(':scope > div[aria-hidden]')].reduce((sum, s) => sum + parseFloat(s.style.height), 0) + shown().length * 58;
  // The pause after a fast scroll, which gives the rows passing fast their stars.
  const pause = () => {
    vi.advanceTimersByTime(150);
    flushSync();
  };
  try {
    scrollTo(300);
    // The rows are the ones made for the top of the list, in the same order.
    expect([...body.querySelectorAll<HTMLElement>('.ligne-morceau')]).toEqual(slots);
    const ids = shown().map((r) => Number(r.dataset.piste));
    expect(ids[0]).toBe(297);
    expect(ids).toEqual(ids.map((_, k) => 297 + k));
    expect(shown().map(seen)).toEqual(ids.map((id) => ({ ...expected(id, 297), stars: 0 })));
    pause();
    expect(shown().map(seen)).toEqual(ids.map((id) => expected(id, 297)));
    expect(height()).toBe(1000 * 58);
    // The focused row's track moves to another slot as the list scrolls, and the focus with it.
    (body.querySelector('[data-piste="305"]') as HTMLElement).focus();
    scrollTo(302);
    expect((document.activeElement as HTMLElement).dataset.piste).toBe('305');
    expect(seen(document.activeElement as HTMLElement)).toEqual(expected(305, 305));
    scrollTo(300);

    // A check and the stop on a row, then the rows back at the top: nothing of them stays on the slots.
    selectionStore.start();
    flushSync();
    (body.querySelector('[data-piste="301"]') as HTMLElement).click();
    flushSync();
    expect(seen(body.querySelector('[data-piste="301"]')!).marks).toBe('checked');
    scrollTo(0);
    expect(shown().map((r) => Number(r.dataset.piste))).toEqual(shown().map((_, k) => k + 1));
    expect(shown().every((r) => !r.classList.contains('coche') && !r.classList.contains('courant') && !r.querySelector('.case.on'))).toBe(true);
    scrollTo(300);
    expect(shown().filter((r) => r.querySelector('.case.on')).map((r) => r.dataset.piste)).toEqual(['301']);
    selectionStore.stop();
    pause();
    expect(shown().map(seen)).toEqual(shown().map((r) => expected(Number(r.dataset.piste), 305)));

    // At the end the slots left over are hidden and name no track.
    scrollTo(995);
    pause();
    const last = shown().map((r) => Number(r.dataset.piste));
    expect(last.at(-1)).toBe(1000);
    expect(shown().map(seen)).toEqual(last.map((id) => expected(id, last[0])));
    const spare = slots.filter((r) => !r.hasAttribute('data-piste'));
    expect(spare.length).toBe(slots.length - last.length);
    expect(spare.every((r) => r.hidden)).toBe(true);
    expect(height()).toBe(1000 * 58);
  } finally {
    raf.mockRestore();
    vi.useRealTimers();
  }
});

it('leaves the covers of rows passing in a fast scroll unasked, and gives the rows where it slows down theirs', async () => {
  vi.useFakeTimers();
  // Every place counts as near the view; the bridge answers each thumbnail with its own path.
  vi.stubGlobal('IntersectionObserver', undefined);
  const { installBridge } = await import('./bridge_support');
  const { clearCoverCaches } = await import('../src/lib/covers/covers');
  clearCoverCaches();
  const { posted } = installBridge(({ args }) => args.path);
  const asked = () => posted.filter((p) => p.cmd === 'resolve_cover_thumbnail').map((p) => Number(/(\d+)\.jpg$/.exec(p.args.path)![1]));
  // Every tenth track has no cover.
  const tracks: Track[] = Array.from({ length: 1000 }, (_, i) => ({ id: i + 1, title: `Titre ${i + 1}`, path: `/m/${i + 1}.flac`, thumbnail_path: i % 10 === 9 ? null : `/c/1x/${i + 1}.jpg` }));
  const frames: FrameRequestCallback[] = [];
  const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => (frames.push(cb), frames.length));
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(TrackTable, { target, props: { libraryId: 3, tracks, columns: columnsFromKeys(['index', 'cover', 'title']) } });
  const body = target.querySelector('.corps') as HTMLElement;
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
    flushSync();
  };
  const scrollTo = async (row: number) => {
    scrollBody(body, frames, row);
    await settle();
  };
  const ids = () => [...body.querySelectorAll<HTMLElement>('[data-piste]')].map((r) => Number(r.dataset.piste));
  /** What each row's cover cell shows: the image's track, "wait", or "none". */
  const covers = () =>
    [...body.querySelectorAll<HTMLElement>('[data-piste]')].map((r) => {
      const img = r.querySelector('img');
      if (img) return Number(/(\d+)\.jpg$/.exec(img.getAttribute('src')!)![1]);
      return r.querySelector('.hachures.attente') ? 'wait' : r.querySelector('.hachures') ? 'none' : '?';
    });
  const coverOf = (id: number) => (id % 10 === 0 ? 'none' : id);
  try {
    await settle();
    expect(covers()).toEqual(ids().map(coverOf));
    const atTop = asked().length;
    expect(asked()).toEqual(ids().filter((id) => id % 10 !== 0));

    // Three frames of twenty rows each: nothing asked, and every row waits
    // in the same plain box, with a cover to come or none.
    for (const row of [20, 40, 60]) await scrollTo(row);
    expect(ids()[0]).toBe(61);
    expect(asked().length).toBe(atTop);
    expect(covers()).toEqual(ids().map(() => 'wait'));

    // A frame of one row only after the fast ones still waits; then the pause gives the rows on screen their covers.
    await scrollTo(61);
    expect(asked().length).toBe(atTop);
    await vi.advanceTimersByTimeAsync(150);
    await settle();
    expect(covers()).toEqual(ids().map(coverOf));
    expect(asked().slice(atTop).sort((a, b) => a - b)).toEqual(ids().filter((id) => id % 10 !== 0));

    // A slow scroll asks for the cover of the row scrolled in at once, and leaves the others as they are.
    const before = asked().length;
    await scrollTo(62);
    expect(covers()).toEqual(ids().map(coverOf));
    expect(asked().slice(before)).toEqual([ids().at(-1)].filter((id) => id! % 10 !== 0));
  } finally {
    raf.mockRestore();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  }
});

it('shows only the number, title and artist of rows passing in a scroll that stays fast, and the rest of each row once it slows down', async () => {
  vi.useFakeTimers();
  const tracks: Track[] = Array.from({ length: 1000 }, (_, i) => ({
    id: i + 1, title: `Titre ${i + 1}`, path: `/m/${i + 1}.flac`, artist: `Artiste ${i + 1}`, library_artist_id: i + 1,
    album: `Album ${i + 1}`, album_id: i + 1, track_number: i + 1, duration: 60 + i, rating: i % 2 ? 4 : null,
    ...(i % 2 ? { audio_format: 'FLAC', bits_per_sample: 24, sample_rate: 96000 } : { audio_format: 'MP3', bitrate: 192 })
  }));
  const keys = ['index', 'title', 'album', 'duration', 'rating', 'quality'];
  const frames: FrameRequestCallback[] = [];
  const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => (frames.push(cb), frames.length));
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(TrackTable, { target, props: { libraryId: 3, tracks, columns: columnsFromKeys(keys) } });
  flushSync();
  const table = target.querySelector('.table-morceaux') as HTMLElement;
  const body = target.querySelector('.corps') as HTMLElement;
  const scrollTo = (row: number) => scrollBody(body, frames, row);
  const rows = () => [...body.querySelectorAll<HTMLElement>('[data-piste]')];
  const height = () => [...body.querySelectorAll<HTMLElement>(':scope > div[aria-hidden]')].reduce((sum, s) => sum + parseFloat(s.style.height), 0) + rows().length * 58;
  const cell = (row: HTMLElement, key: string) => row.children[keys.indexOf(key)] as HTMLElement;
  /** What the cells a passing row keeps show. */
  const named = (row: HTMLElement) => [cell(row, 'index').querySelector('[data-texte="numero"]')!.textContent, row.querySelector('.titre')!.textContent, row.querySelector('[data-texte="artiste"] a')!.textContent];
  /** The whole row. */
  const whole = (row: HTMLElement) => [
    ...named(row),
    cell(row, 'album').querySelector('a')!.textContent,
    cell(row, 'duration').textContent,
    parseFloat((row.querySelector('.pleines') as HTMLElement).style.width) > 0 ? 'stars' : 'none',
    row.querySelector('.puce-qualite')!.className.includes('hires') ? 'hires' : 'lossy'
  ];
  const own = (id: number) => [String(id), `Titre ${id}`, `Artiste ${id}`, `Album ${id}`, `${Math.floor((59 + id) / 60)}:${String((59 + id) % 60).padStart(2, '0')}`, id % 2 ? 'none' : 'stars', id % 2 ? 'lossy' : 'hires'];
  try {
    // One jump is not a scroll that stays fast: the rows are written whole (their stars wait).
    scrollTo(20);
    expect(table.classList.contains('passant')).toBe(false);
    expect(rows().map((r) => whole(r).slice(0, 5))).toEqual(rows().map((r) => own(Number(r.dataset.piste)).slice(0, 5)));

    // From the second fast frame on the table hides the other cells and
    // writes each row's number, title and artist only, and the margin's
    // rows off screen are hidden, their height in the spacers.
    scrollTo(40);
    scrollTo(60);
    expect(table.classList.contains('passant')).toBe(true);
    expect(rows().map(named)).toEqual(rows().map((r) => own(Number(r.dataset.piste)).slice(0, 3)));
    const onScreen = Math.floor(innerHeight / 58) + 1;
    expect(rows().map((r) => Number(r.dataset.piste))).toEqual(Array.from({ length: onScreen }, (_, k) => 61 + k));
    expect(height()).toBe(1000 * 58);

    // A slow frame still passes; the pause writes every row whole.
    scrollTo(61);
    expect(table.classList.contains('passant')).toBe(true);
    vi.advanceTimersByTime(150);
    flushSync();
    expect(table.classList.contains('passant')).toBe(false);
    expect(rows()[0].dataset.piste).toBe('58');
    expect(rows().map(whole)).toEqual(rows().map((r) => own(Number(r.dataset.piste))));
    expect(height()).toBe(1000 * 58);
  } finally {
    raf.mockRestore();
    vi.useRealTimers();
  }
});

it('asks for the vignette size of a cover in the compact table and for the 1x in the detailed one, the full cover while it is missing', async () => {
  vi.stubGlobal('IntersectionObserver', undefined);
  const { installBridge } = await import('./bridge_support');
  const { clearCoverCaches } = await import('../src/lib/covers/covers');
  clearCoverCaches();
  // The back end has every thumbnail but the vignette of 9.jpg, for which it answers the full cover.
  const { posted } = installBridge(({ cmd, args }) => (cmd === 'resolve_cover_thumbnail' ? args.path.replace('/mini/9.', '/full/9.') : null));
  const track = (id: number): Track => ({ id, title: `T${id}`, path: `/m/${id}.flac`, thumbnail_path: `/d/covers/albums/full/${id}.jpg` });
  let detailed = $state(false);
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(TrackTable, {
    target,
    props: { libraryId: 3, tracks: [track(7), track(9)], columns: columnsFromKeys(['index', 'cover', 'title']), get detailed() { return detailed; } }
  });
  const settle = async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
    flushSync();
  };
  const shown = () => [...target.querySelectorAll('[data-piste] img')].map((img) => img.getAttribute('src'));
  const asked = () => posted.filter((p) => p.cmd === 'resolve_cover_thumbnail').map((p) => p.args.path);
  try {
    flushSync();
    await settle();
    expect(asked()).toEqual(['/d/covers/albums/mini/7.jpg', '/d/covers/albums/mini/9.jpg']);
    expect(shown()).toEqual(['asset://localhost/d/covers/albums/mini/7.jpg', 'asset://localhost/d/covers/albums/full/9.jpg']);
    detailed = true;
    flushSync();
    await settle();
    expect(asked().slice(2)).toEqual(['/d/covers/albums/1x/7.jpg', '/d/covers/albums/1x/9.jpg']);
    expect(shown()).toEqual(['asset://localhost/d/covers/albums/1x/7.jpg', 'asset://localhost/d/covers/albums/1x/9.jpg']);
  } finally {
    vi.unstubAllGlobals();
  }
});
