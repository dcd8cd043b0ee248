// The single-track tag editor on the real bridge: what a save writes, the
// picture list's rules, and the unsaved-changes guard.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { someTags } from './records';
import { cloneLikeTheShell, show, unmountAll, until } from './tag_dialog_support';
import TrackTagEditor from '../src/lib/tags/TrackTagEditor.svelte';
import PopinHost from '../src/lib/shell/PopinHost.svelte';
import { popinStore } from '../src/lib/stores/popin';
import { addSlot, moveSlot, replaceSlot, withOnlineCover } from '../src/lib/tags/pictures';
import { imagesSignature, setFrontCover, type PictureSlot } from '../src/lib/tags/model';
import { dictionaries, lookup } from '../src/lib/stores/i18n';

const fr = (key: string) => lookup(dictionaries.fr, key);

const press = async (root: ParentNode, selector: string) => {
  (root.querySelector(selector) as HTMLButtonElement).click();
  flushSync();
};

const PICTURES = [
  { id: 'p1', picture_type: 3, mime_type: 'image/jpeg', bytes: 2048, src: 'data:image/jpeg;base64,AA' },
  { id: 'p2', picture_type: 4, mime_type: 'image/png', bytes: 1024, src: 'data:image/png;base64,AA', description: 'dos' }
];
let pictures: any[] = PICTURES;
let bridge: ReturnType<typeof installBridge>;
beforeEach(() => {
  pictures = PICTURES;
  bridge = installBridge(({ cmd }) => {
    if (cmd === 'read_track_tags') return { title: 'Titre', artist: 'Artiste', track_number: 3, total_tracks: 12, year: '2001-03-12' };
    if (cmd === 'read_track_images') return pictures;
    if (cmd === 'plugin:dialog|open') return '/images/nouvelle.png';
    if (cmd === 'prepare_image') return { src: 'data:image/png;base64,BB', mime_type: 'image/png', bytes: 500, original_bytes: 9000, recompressed: true };
    return null;
  });
  cloneLikeTheShell();
});
afterEach(() => {
  unmountAll();
  document.body.innerHTML = '';
  popinStore.close();
});
const sent = (cmd: string) => bridge.posted.filter((p) => p.cmd === cmd).map((p) => p.args);
const opened = async () => {
  const root = show(PopinHost);
  popinStore.open('Tags', TrackTagEditor, { path: '/m/piste.flac' }, { size: 'xl', flush: true });
  await until(() => root.querySelector('[data-champ="title"] input'));
  return root;
};

describe('TrackTagEditor', () => {
  it('shows numbers as text and saves only a changed picture order as images without any field', async () => {
    const root = await opened();
    expect((root.querySelector('[data-num="track_number"]') as HTMLInputElement).value).toBe('3');
    expect((root.querySelector('[data-champ="year"] input') as HTMLInputElement).value).toBe('2001-03-12');
    expect((root.querySelector('[data-save]') as HTMLButtonElement).disabled).toBe(true);
    await press(root, '[data-slot="p1"] [data-down]');
    await press(root, '[data-save]');
    await until(() => sent('write_track_tags').length === 1);
    expect(sent('write_track_tags')[0]).toEqual({
      path: '/m/piste.flac',
      edit: { images: [{ id: 'p2', path: null, picture_type: 4, description: 'dos' }, { id: 'p1', path: null, picture_type: 3, description: null }] }
    });
    await until(() => !get(popinStore).isOpen);
  });

  it('makes the first picture of a file without any the front cover', async () => {
    pictures = [];
    const root = await opened();
    expect(root.textContent).toContain(fr('tags.no_media'));
    await press(root, '[data-add-first]');
    await until(() => root.querySelector('[data-slot] [data-type]'));
    expect(root.querySelector('[data-slot] [data-type]')!.textContent).toBe(fr('tags.pic.cover_front'));
    await press(root, '[data-save]');
    await until(() => sent('write_track_tags').length === 1);
    expect(sent('write_track_tags')[0].edit).toEqual({ images: [{ id: null, path: '/images/nouvelle.png', picture_type: 3, description: null }] });
  });

  it('asks before closing with changes; Continuer keeps it open, Abandonner closes without writing', async () => {
    const root = await opened();
    const title = root.querySelector('[data-champ="title"] input') as HTMLInputElement;
    title.value = 'Autre';
    title.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await until(() => root.querySelector('[role="alertdialog"]'));
    const button = (label: string) => [...root.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === label) as HTMLButtonElement;
    button(fr('tags.keep_editing')).click();
    flushSync();
    expect(get(popinStore).isOpen).toBe(true);
    expect(root.querySelector('[role="alertdialog"]')).toBeNull();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await until(() => root.querySelector('[role="alertdialog"]'));
    button(fr('tags.discard')).click();
    await until(() => !get(popinStore).isOpen);
    expect(sent('write_track_tags')).toEqual([]);
  });

  it('keeps the popin open with the form when the write fails', async () => {
    installBridge({
      read_track_tags: () => someTags({ title: 'Titre' }),
      read_track_images: () => [],
      write_track_tags: () => {
        throw 'Fichier en lecture seule';
      }
    });
    const root = await opened();
    const title = root.querySelector('[data-champ="title"] input') as HTMLInputElement;
    title.value = 'Nouveau';
    title.dispatchEvent(new Event('input', { bubbles: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
    await until(() => root.textContent?.includes('Fichier en lecture seule'));
    expect(get(popinStore).isOpen).toBe(true);
    expect((root.querySelector('[data-champ="title"] input') as HTMLInputElement).value).toBe('Nouveau');
  });
});

describe('online look-up', () => {
  const online = (values: any, cover: any = null) =>
    installBridge(({ cmd, args }) => {
      if (cmd === 'read_track_tags') return { title: 'Titre', artist: 'Artiste', track_number: 3 };
      if (cmd === 'read_track_images') return cover ? [cover] : [];
      if (cmd === 'metadata_search_tracks') return [{ id: 'r1', title: 'Titre', artist: 'Artiste', album: 'Album', duration: 200 }];
      if (cmd === 'metadata_track_values') return values;
      if (cmd === 'prepare_image_from_url') return { path: '/cache/cover.jpg', src: 'data:image/jpeg;base64,CC', mime_type: 'image/jpeg', width: 600, height: 600, bytes: 4000, recompressed: false };
      return args && null;
    });
  const pickFirst = async (root: ParentNode) => {
    await press(root, '[data-online]');
    await until(() => root.querySelector('[data-result="r1"]'));
    await press(root, '[data-result="r1"]');
    await until(() => root.querySelector('[data-field="title"]'));
  };

  it('searches with the artist and title, and offers nothing when the catalogue agrees', async () => {
    const bridge = online({ title: 'Titre', artist: 'Artiste', album: '', track_number: 3 });
    const root = await opened();
    await pickFirst(root);
    expect(bridge.posted.find((p) => p.cmd === 'metadata_search_tracks')!.args).toEqual({ source: 'deezer', query: 'Artiste Titre', limit: 12 });
    expect(root.querySelector('[data-chosen-count]')!.textContent).toBe(fr('source.nothing_selected'));
    expect((root.querySelector('[data-online-apply]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('applies the differing fields and the cover into the form only, and says what it filled', async () => {
    const bridge = online({ title: 'Titre', artist: 'Autre', album: 'Album', year: '1999', track_number: 0, cover: 'https://x/c.jpg' });
    const root = await opened();
    await pickFirst(root);
    await until(() => !(root.querySelector('[data-cover-row] input') as HTMLInputElement).disabled);
    expect(root.querySelector('[data-field="track_number"]')!.getAttribute('data-state')).toBe('absent');
    await press(root, '[data-online-apply]');
    await until(() => root.querySelector('[data-filled]'));
    expect((root.querySelector('[data-champ="artist"] input') as HTMLInputElement).value).toBe('Autre');
    expect(root.querySelector('[data-slot] [data-type]')!.textContent).toBe(fr('tags.pic.cover_front'));
    expect(bridge.posted.some((p) => p.cmd === 'write_track_tags')).toBe(false);
    await press(root, '[data-save]');
    await until(() => bridge.posted.some((p) => p.cmd === 'write_track_tags'));
    expect(bridge.posted.find((p) => p.cmd === 'write_track_tags')!.args.edit).toEqual({
      artist: 'Autre', album: 'Album', year: '1999', images: [{ id: null, path: '/cache/cover.jpg', picture_type: 3, description: null }]
    });
  });

  it('shows a catalogue without cover as not provided and applies no picture', async () => {
    online({ title: 'Autre titre', artist: 'Artiste' }, PICTURES[0]);
    const root = await opened();
    await pickFirst(root);
    expect(root.querySelector('[data-cover-row]')!.textContent).toContain(fr('source.not_provided'));
    await press(root, '[data-online-apply]');
    await until(() => root.querySelector('[data-filled]'));
    expect(root.querySelector('[data-filled]')!.textContent).toBe(fr('tags.title'));
    expect(root.querySelectorAll('[data-slot]')).toHaveLength(1);
  });
});

describe('picture list', () => {
  const slot = (key: string, type: number): PictureSlot => ({ key, id: key, path: null, src: '', picture_type: type, description: key === 'b' ? 'dos' : '', mime_type: 'image/jpeg', bytes: 1 });
  const fresh = { ...slot('n', 0), id: null, path: '/n.png', description: '' };
  const types = (list: PictureSlot[]) => list.map((s) => `${s.key}:${s.picture_type}`).join(' ');

  it.each([
    ['replacing the front cover keeps type 3 and the description', replaceSlot([slot('a', 3), slot('b', 4)], 0, fresh), 'n:3 b:4'],
    ['adding to a list keeps the new type', addSlot([slot('a', 3)], fresh), 'a:3 n:0'],
    ['a new front cover demotes the old one', setFrontCover([slot('a', 3), slot('b', 4)], 1), 'a:0 b:3'],
    ['moving past the end changes nothing', moveSlot([slot('a', 3), slot('b', 4)], 1, 1), 'a:3 b:4'],
    ['an online cover replaces the front cover', withOnlineCover([slot('a', 4), slot('b', 3)], fresh), 'a:4 n:3'],
    ['an online cover goes first without one', withOnlineCover([slot('a', 4)], fresh), 'n:3 a:4']
  ])('%s', (_case, list, expected) => {
    expect(types(list)).toBe(expected);
  });

  it('tells an unchanged list by its signature', () => {
    const list = [slot('a', 3), { ...fresh }];
    expect(imagesSignature(list)).toBe('a:3|/n.png:0');
    expect(replaceSlot([slot('a', 3), slot('b', 4)], 1, fresh)[1].description).toBe('dos');
  });
});
