// Online completion: the release's tag form, the editions' grouping and pills,
// the matching model's default choice, modes and counts, and the commands as
// they reach the bridge.
import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { createTagWorkshop, valueOf } from '../src/lib/tags/workshop';
import type { WorkshopRecord } from '../src/lib/tags/client';
import {
  formatDuration,
  localTrackNumber,
  matchAlbum,
  readSource,
  releaseTrackTags,
  searchAlbums,
  type Proposal,
  type Release
} from '../src/lib/tags/metadata';
import { SourceMatchModel, coverKey, editionPill, fieldKey, groupEditions } from '../src/lib/tags/sourceMatch';
import { aWorkshopRecord } from './records';

const track = (key: number, position: number, disc: number, title: string) => ({ key, position, disc, title, artist: 'Band', composer: null, duration: 200 + key, id: `t${key}` });
const twoDiscs: Release = {
  id: 'r2',
  title: 'Live',
  artist: 'Band',
  year: '1999',
  genre: null,
  cover: 'http://127.0.0.1:1/c.jpg',
  tracks: [track(1, 1, 1, 'A'), track(2, 2, 1, 'B'), track(3, 1, 2, 'C')]
};

describe('release tags', () => {
  it('a single-disc release gives no disc number; two discs give it, with totals counted per disc', () => {
    const single = { ...twoDiscs, tracks: twoDiscs.tracks.slice(0, 2) };
    expect(releaseTrackTags(single, single.tracks[1])).toEqual({
      title: 'B',
      artist: 'Band',
      album: 'Live',
      album_artist: 'Band',
      year: '1999',
      genre: '',
      track_number: '2',
      total_tracks: '2',
      disc_number: '',
      composer: ''
    });
    expect(releaseTrackTags(twoDiscs, twoDiscs.tracks[0])).toMatchObject({ disc_number: '1', total_tracks: '2' });
    expect(releaseTrackTags(twoDiscs, twoDiscs.tracks[2])).toMatchObject({ disc_number: '2', total_tracks: '1', track_number: '1' });
    expect(formatDuration(65)).toBe('1:05');
    expect(formatDuration(null)).toBe('0:00');
  });

  it.each([
    ['', null],
    ['0', null],
    ['x', null],
    ['3/12', 3],
    ['7', 7]
  ])('the track number %j is sent as %j', (text, expected) => {
    expect(localTrackNumber(text)).toBe(expected);
  });

  it('twelve files: the twelve-track edition is chosen first; fourteen tracks show two extra', () => {
    const editions = [
      { id: 'a', track_count: 14 },
      { id: 'b', track_count: 12 },
      { id: 'c', track_count: 10 }
    ];
    const g = groupEditions(editions, 12);
    expect(g.chosen?.id).toBe('b');
    expect(g.others.map((e) => e.id)).toEqual(['a', 'c']);
    expect(groupEditions([editions[0]], 12).chosen?.id).toBe('a');
    expect(editionPill(14, 12)).toEqual({ kind: 'extra', n: 14, d: 2 });
    expect(editionPill(10, 12)).toEqual({ kind: 'short', n: 10, d: 2 });
    expect(editionPill(12, 12).kind).toBe('equal');
  });

  it('the source is kept under "tags:source": only "musicbrainz" chooses MusicBrainz', () => {
    localStorage.setItem('tags:source', 'musicbrainz');
    expect(readSource()).toBe('musicbrainz');
    localStorage.setItem('tags:source', 'other');
    expect(readSource()).toBe('deezer');
    localStorage.removeItem('tags:source');
    expect(readSource()).toBe('deezer');
  });
});

describe('matching model', () => {
  async function setUp() {
    const records: WorkshopRecord[] = [
      aWorkshopRecord('/m/1.flac', { title: 'A', artist: '', album: 'Live', year: '2000' }, { cover: 'data:old' }),
      aWorkshopRecord('/m/2.flac', { title: 'b', artist: 'Band', album: 'Live' }),
      aWorkshopRecord('/m/3.flac', { title: 'zzz' })
    ];
    const w = createTagWorkshop(async () => records);
    await w.load(records.map((r) => r.path), 'Live');
    const files = get(w).files;
    const proposal: Proposal = {
      album: twoDiscs,
      matches: [
        { local_index: 0, remote_key: 1, confidence: 'sure', score: 1 },
        { local_index: 1, remote_key: 2, confidence: 'doubtful', score: 0.5 },
        { local_index: 2, remote_key: null, confidence: 'rejected', score: 0 }
      ]
    };
    const model = new SourceMatchModel(files);
    model.load(proposal);
    return { w, model, proposal };
  }

  it('fill mode chooses only empty fields and covers of files without one; all chooses every diff; a late cover is ignored', async () => {
    const { model, proposal } = await setUp();
    expect(model.pairs.map((p) => p.index)).toEqual([0, 1]);
    expect(model.unmatched.map((m) => m.local_index)).toEqual([2]);
    expect(model.fit).toBe(75);
    // File 1 has a year (2000) that the release replaces: not chosen in fill mode.
    expect(model.chosen.has(fieldKey('/m/1.flac', 'year'))).toBe(false);
    expect(model.chosen.has(fieldKey('/m/1.flac', 'artist'))).toBe(true);
    expect(model.chosen.has(fieldKey('/m/2.flac', 'year'))).toBe(true);

    model.setCover({ path: '/tmp/c.jpg', src: 'data:c', width: 500, height: 500 }, { ...proposal });
    expect(model.remoteCover).toBeNull();
    model.setCover({ path: '/tmp/c.jpg', src: 'data:c', width: 500, height: 500 }, proposal);
    expect(model.chosen.has(coverKey('/m/2.flac'))).toBe(true);
    expect(model.chosen.has(coverKey('/m/1.flac'))).toBe(false);

    model.applyMode('all');
    expect(model.chosen.has(fieldKey('/m/1.flac', 'year'))).toBe(true);
    expect(model.chosen.has(coverKey('/m/1.flac'))).toBe(true);
    const total = model.changeCount;
    model.toggleKeys(model.fieldKeys('year'));
    expect(model.changeCount).toBe(total - 2);
    expect(model.fieldSummary.find((s) => s.field === 'year')).toEqual({ field: 'year', total: 2, picked: 0 });
    expect(model.fieldSummary.at(-1)).toEqual({ field: 'cover', total: 2, picked: 2 });

    model.toggleExcluded(1);
    expect(model.pairs.map((p) => p.index)).toEqual([0]);
    expect(model.fileCount).toBe(1);
  });

  it('without a remote cover no cover is counted, and nothing chosen means nothing to apply', async () => {
    const { model } = await setUp();
    expect(model.coverKeys()).toEqual([]);
    expect(model.coverPicked).toEqual([]);
    model.chosen.clear();
    expect(model.changeCount).toBe(0);
    expect(model.fieldSummary.some((s) => s.field === 'cover')).toBe(false);
  });

  it('applied values become ordinary workshop edits in one undo step', async () => {
    const { w, model } = await setUp();
    w.group(() => {
      for (const d of model.picked) w.set(d.path, d.field, d.to);
    });
    const [one, two] = get(w).files;
    expect(valueOf(one, 'artist')).toBe('Band');
    expect(valueOf(one, 'year')).toBe('2000');
    expect(valueOf(two, 'title')).toBe('b');
    expect(valueOf(two, 'year')).toBe('1999');
    expect(get(w).undoCount).toBe(1);
  });
});

describe('look-up commands', () => {
  it('send the source, the query or the tracks as the back end names them', async () => {
    const { posted } = installBridge((m) => (m.cmd === 'metadata_search_albums' ? [] : { album: twoDiscs, matches: [] }));
    await searchAlbums('deezer', 'Band Live', 12);
    await matchAlbum('musicbrainz', 'r2', [{ index: 0, title: 'A', track_number: null, duration: null }]);
    expect(posted).toEqual([
      { cmd: 'metadata_search_albums', args: { source: 'deezer', query: 'Band Live', limit: 12 } },
      { cmd: 'metadata_match_album', args: { source: 'musicbrainz', albumId: 'r2', tracks: [{ index: 0, title: 'A', track_number: null, duration: null }] } }
    ]);
  });
});
