// The workshop grid and edit panel in the page's document, on the shared
// workshop store loaded through the real bridge: selection clicks, inline
// editing keys, column actions and the panel's mixed values.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import WorkshopGrid from '../src/lib/tags/WorkshopGrid.svelte';
import WorkshopEditPanel from '../src/lib/tags/WorkshopEditPanel.svelte';
import { tagWorkshop, valueOf } from '../src/lib/tags/workshop';
import { copyValueText, nextCell, readColumns, COLUMNS_KEY } from '../src/lib/tags/workshopPage';

const mounted: any[] = [];
const stops: (() => void)[] = [];
function show(component: any, props: Record<string, unknown>) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  const app = mount(component, { target, props });
  mounted.push(app);
  flushSync();
  return target;
}
afterEach(() => {
  while (mounted.length) unmount(mounted.pop());
  while (stops.length) stops.pop()!();
  document.body.innerHTML = '';
  tagWorkshop.clear();
});

const records = [
  { path: '/m/01.flac', tags: { title: 'Un', artist: 'X', album: 'L', track_number: 1, genre: '' }, readable: true, writable: true, cover: null },
  { path: '/m/02.wav', tags: { title: 'Deux', artist: 'Y', album: 'L' }, readable: false, writable: false, cover: null },
  { path: '/m/03.flac', tags: { title: 'Trois', artist: 'X', album: 'L', track_number: 3 }, readable: true, writable: true, cover: null },
  { path: '/m/04.mp3', tags: { title: 'Quatre', artist: 'Z', album: 'L', track_number: 4 }, readable: true, writable: true, cover: null }
];

beforeEach(async () => {
  installBridge((m) => (m.cmd === 'read_workshop_tracks' ? records.filter((r) => m.args.paths.includes(r.path)) : null));
  await tagWorkshop.load(records.map((r) => r.path), 'L');
});

const rowsNow = () => get(tagWorkshop).files;
const rowEl = (root: HTMLElement, path: string) => root.querySelector(`[data-path="${path}"]`) as HTMLElement;
const cell = (root: HTMLElement, path: string, field: string) => rowEl(root, path).querySelector(`[data-field="${field}"]`) as HTMLElement;
const click = (el: Element, init: MouseEventInit = {}) => {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, ...init }));
  flushSync();
};
const key = (el: Element, k: string, init: KeyboardEventInit = {}) => {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  flushSync();
};
const notices: [string, boolean][] = [];
const grid = (columns = ['track_number', 'title', 'artist', 'year']) => {
  notices.length = 0;
  const props = $state({ columns, rows: rowsNow(), editing: null, onhide: () => {}, onnotice: (text: string, undoable: boolean) => notices.push([text, undoable]) });
  stops.push(
    tagWorkshop.subscribe((s) => {
      props.rows = s.files;
    })
  );
  return show(WorkshopGrid, props);
};

describe('workshop grid', () => {
  it('shift-click selects only the readable rows between the anchor and the clicked row', () => {
    const root = grid();
    click(rowEl(root, '/m/01.flac'));
    expect([...get(tagWorkshop).selected]).toEqual(['/m/01.flac']);
    click(rowEl(root, '/m/04.mp3'), { shiftKey: true });
    expect([...get(tagWorkshop).selected].sort()).toEqual(['/m/01.flac', '/m/03.flac', '/m/04.mp3']);
    click(rowEl(root, '/m/03.flac'), { ctrlKey: true });
    expect(get(tagWorkshop).selected.has('/m/03.flac')).toBe(false);
    click(rowEl(root, '/m/02.wav'));
    expect(get(tagWorkshop).selected.has('/m/02.wav')).toBe(false);
  });

  it('commits collapsed text; Enter on the last row and Tab on the last cell close the editor; Escape stores nothing', async () => {
    const root = grid();
    cell(root, '/m/04.mp3', 'year').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    flushSync();
    await tick();
    let input = root.querySelector('input.editeur') as HTMLInputElement;
    expect(input).not.toBeNull();
    input.value = '  2001 ';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key(input, 'Tab');
    expect(valueOf(rowsNow().at(-1)!, 'year')).toBe('2001');
    expect(root.querySelector('input.editeur')).toBeNull();

    cell(root, '/m/04.mp3', 'title').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    flushSync();
    await tick();
    input = root.querySelector('input.editeur') as HTMLInputElement;
    expect(input.value).toBe('Quatre');
    input.value = 'Quatre   bis';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key(input, 'Enter');
    expect(valueOf(rowsNow().at(-1)!, 'title')).toBe('Quatre bis');
    expect(root.querySelector('input.editeur')).toBeNull();

    cell(root, '/m/01.flac', 'artist').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    flushSync();
    await tick();
    input = root.querySelector('input.editeur') as HTMLInputElement;
    input.value = 'Jeté';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key(input, 'Escape');
    expect(valueOf(rowsNow()[0], 'artist')).toBe('X');
    expect(root.querySelector('input.editeur')).toBeNull();
    // An unreadable row opens no editor.
    cell(root, '/m/02.wav', 'title').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    flushSync();
    expect(root.querySelector('input.editeur')).toBeNull();
  });

  it('the editor follows the bound cell from outside: another row takes it, Enter moves it down, null closes it', async () => {
    const props = $state<any>({ columns: ['title', 'artist'], rows: rowsNow(), editing: null, onhide: () => {}, onnotice: () => {} });
    stops.push(
      tagWorkshop.subscribe((s) => {
        props.rows = s.files;
      })
    );
    const root = show(WorkshopGrid, props);
    const editorRow = () => (root.querySelector('input.editeur') as HTMLElement | null)?.closest('[data-path]')?.getAttribute('data-path') ?? null;
    props.editing = { path: '/m/01.flac', field: 'artist' };
    flushSync();
    await tick();
    expect(editorRow()).toBe('/m/01.flac');
    expect(cell(root, '/m/01.flac', 'artist').querySelector('input')).not.toBeNull();
    props.editing = { path: '/m/03.flac', field: 'title' };
    flushSync();
    await tick();
    expect(root.querySelectorAll('input.editeur')).toHaveLength(1);
    expect(cell(root, '/m/03.flac', 'title').querySelector('input')!.value).toBe('Trois');
    expect(cell(root, '/m/01.flac', 'artist').textContent!.trim()).toBe('X');
    const input = root.querySelector('input.editeur') as HTMLInputElement;
    input.value = 'Trois bis';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key(input, 'Enter');
    await tick();
    expect(cell(root, '/m/03.flac', 'title').textContent!.trim()).toBe('Trois bis');
    expect(editorRow()).toBe('/m/04.mp3');
    expect(props.editing).toEqual({ path: '/m/04.mp3', field: 'title' });
    props.editing = null;
    flushSync();
    expect(root.querySelector('input.editeur')).toBeNull();
    // An unreadable row refuses the editor and the binding goes back to null.
    props.editing = { path: '/m/02.wav', field: 'title' };
    flushSync();
    expect(root.querySelector('input.editeur')).toBeNull();
    expect(props.editing).toBeNull();
  });

  it('moves between cells with wrapping, and nowhere past the ends', () => {
    expect(nextCell(3, 4, 0, 3, 'right')).toEqual({ row: 1, column: 0 });
    expect(nextCell(3, 4, 1, 0, 'left')).toEqual({ row: 0, column: 3 });
    expect(nextCell(3, 4, 2, 3, 'right')).toBeNull();
    expect(nextCell(3, 4, 2, 1, 'down')).toBeNull();
    expect(nextCell(3, 4, 0, 0, 'up')).toBeNull();
  });

  it('column actions: the copy value is cut at 18 characters, disabled items, and "Rien n\'a changé" for an empty clear', async () => {
    expect(copyValueText('Une valeur bien plus longue')).toBe('Une valeur bien pl…');
    expect(copyValueText('')).toBe('—');
    expect(copyValueText('Exactement dix-huit'.slice(0, 18))).toBe('Exactement dix-hui');

    const root = grid(['track_number', 'title', 'year', 'genre']);
    const open = (column: string) => {
      click(root.querySelector(`[data-column="${column}"] .plus`)!);
      return [...root.querySelectorAll('.menu-colonne button')] as HTMLButtonElement[];
    };
    let items = open('year');
    expect(items.map((b) => b.disabled)).toEqual([true, true, false, false]); // copy (empty first value), title case on a number, clear, hide
    click(items[2]);
    expect(notices.at(-1)).toEqual(["Rien n'a changé", false]);

    items = open('title');
    expect(items[0].textContent).toContain('« Un »');
    expect(items[3].disabled).toBe(true);
    click(items[0]);
    expect(rowsNow().filter((r) => r.readable).map((r) => valueOf(r, 'title'))).toEqual(['Un', 'Un', 'Un']);
    expect(notices.at(-1)).toEqual(['Titre · recopié · 3 morceaux', true]);

    tagWorkshop.selectNone();
    flushSync();
    items = open('genre');
    expect(items.slice(0, 3).map((b) => b.disabled)).toEqual([true, true, true]);

    // A second click on the same button closes the menu; a click elsewhere too.
    await new Promise((r) => setTimeout(r, 0));
    expect(open('genre')).toEqual([]);
    open('year');
    await new Promise((r) => setTimeout(r, 0));
    click(document.body);
    expect(root.querySelector('.menu-colonne')).toBeNull();
  });

  it('keeps only the rows near the viewport in the document, with the full height', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ path: `/m/${i}.flac`, tags: { title: `T${i}` }, readable: true, writable: true, cover: null }));
    installBridge((m) => (m.cmd === 'read_workshop_tracks' ? many : null));
    await tagWorkshop.load(many.map((r) => r.path), 'Beaucoup');
    const root = grid();
    const shown = root.querySelectorAll('.ligne[data-path]').length;
    expect(shown).toBeGreaterThan(10);
    expect(shown).toBeLessThan(200);
    const spacer = [...root.querySelectorAll('.espace')] as HTMLElement[];
    expect(spacer.reduce((n, el) => n + parseFloat(el.style.height), 0) + shown * 36).toBe(5000 * 36);
  });

  it('the header tick box unselects the shown rows when all are selected, else adds them', () => {
    const root = grid();
    const head = root.querySelector('.entete .tick') as HTMLButtonElement;
    click(head);
    expect(get(tagWorkshop).selected.size).toBe(0);
    click(head);
    expect(get(tagWorkshop).selected.size).toBe(3);
  });
});

describe('edit panel', () => {
  const panel = () => {
    notices.length = 0;
    return show(WorkshopEditPanel, { source: 'L', onpickcover: () => {}, onnotice: (text: string, undoable: boolean) => notices.push([text, undoable]) });
  };
  const commit = (root: HTMLElement, field: string, value: string) => {
    const input = root.querySelector(`[data-field="${field}"] input`) as HTMLInputElement;
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    return input;
  };

  it('a mixed artist emptied stores nothing; a common album emptied clears every selected row', () => {
    const root = panel();
    const artist = root.querySelector('[data-field="artist"] input') as HTMLInputElement;
    expect(artist.value).toBe('');
    expect(artist.placeholder).toBe('Valeurs différentes');
    commit(root, 'artist', '   ');
    expect(rowsNow().filter((r) => r.readable).map((r) => valueOf(r, 'artist'))).toEqual(['X', 'X', 'Z']);
    expect(get(tagWorkshop).undoCount).toBe(0);

    expect((root.querySelector('[data-field="album"] input') as HTMLInputElement).value).toBe('L');
    commit(root, 'album', '');
    expect(rowsNow().map((r) => valueOf(r, 'album'))).toEqual(['', 'L', '', '']);
    expect(notices.at(-1)).toEqual(['Album · 3 morceaux', true]);
    expect(root.querySelector('[data-field="album"]')!.textContent).toContain('Manquant');
  });

  it('what is being typed stays while edits elsewhere leave the shown values as they were', () => {
    const root = panel();
    const album = root.querySelector('[data-field="album"] input') as HTMLInputElement;
    album.value = 'Nouvel al';
    album.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    tagWorkshop.set('/m/01.flac', 'title', 'Un bis');
    flushSync();
    expect((root.querySelector('[data-field="album"] input') as HTMLInputElement).value).toBe('Nouvel al');
    // A change of a shown value resets the form to the values.
    tagWorkshop.setOnSelected('album', 'M');
    flushSync();
    expect((root.querySelector('[data-field="album"] input') as HTMLInputElement).value).toBe('M');
  });

  it('per-track fields with several rows: the title is not an input, numbering is a button', () => {
    const root = panel();
    expect(root.querySelector('[data-field="title"] input')).toBeNull();
    expect(root.querySelector('[data-field="title"]')!.textContent).toContain('Propre à chaque morceau');
    click(root.querySelector('[data-field="track_number"] .numeroter')!);
    expect(rowsNow().filter((r) => r.readable).map((r) => valueOf(r, 'track_number'))).toEqual(['1', '2', '3']);
    expect(notices.at(-1)).toEqual(['Pistes numérotées de 1 à 3', true]);
    click(root.querySelector('[data-field="track_number"] .numeroter')!);
    expect(notices.at(-1)).toEqual(['Déjà numérotés dans cet ordre', false]);
  });
});

describe('stored columns', () => {
  it.each([
    ['["artist","nope","file"]', ['title', 'artist', 'file']],
    ['{"a":1}', ['track_number', 'title', 'artist', 'album', 'year', 'genre']],
    ['not json', ['track_number', 'title', 'artist', 'album', 'year', 'genre']],
    ['["year","track_number"]', ['track_number', 'title', 'year']]
  ])('%s gives %j', (stored, expected) => {
    localStorage.setItem(COLUMNS_KEY, stored);
    expect(readColumns()).toEqual(expected);
    localStorage.removeItem(COLUMNS_KEY);
  });
});
