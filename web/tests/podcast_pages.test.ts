// The podcast pages: episode queues, lengths and dates, and the disk space of
// the downloads.
import { describe, expect, it } from 'vitest';
import {
  downloadFigures, downloadsByShow, episodeDuration, episodeQueue, FOLLOWING_LIMIT, progressPercent, publicationDate, SHOW_COLOURS, spaceSegments, type Download
} from '../src/lib/podcast/episodes';
import { aPodcast } from './records';

const download = (id: number, podcast: number, size: number, played = false): Download => ({
  id, podcast_id: podcast, podcast_title: `Show ${podcast}`, title: `E${id}`, file_path: `/p/${id}.mp3`, size, played, position: 0,
  cover_path: null, duration: null, published_at: null
});

describe('episodes', () => {
  it('queues the chosen episode then the unplayed ones after it, fifty at most', () => {
    const list = Array.from({ length: 60 }, (_, i) => ({ id: i, title: `e${i}`, path: `/e${i}`, played: i % 2 === 1 }));
    const queue = episodeQueue(list[1], [list[1], ...list.slice(2)]);
    expect(queue[0].id).toBe(1);
    expect(queue.slice(1).every((e) => !e.played && e.id !== 1)).toBe(true);
    expect(queue.slice(1, 4).map((e) => e.id)).toEqual([2, 4, 6]);
    const many = Array.from({ length: 80 }, (_, i) => ({ id: 100 + i, title: '', path: `/m${i}` }));
    expect(episodeQueue(many[0], many.slice(1))).toHaveLength(1 + FOLLOWING_LIMIT);
  });

  it.each([
    [3900, '1 h 05'],
    [3600, '1 h 00'],
    [2520, '42 min'],
    [59, '59 s'],
    [0, ''],
    [-4, ''],
    [null, '']
  ])('a length of %s reads %j', (secs, text) => expect(episodeDuration(secs)).toBe(text));

  it.each([
    ['half heard', 50, 100, 50],
    ['heard to the end is not in progress', 100, 100, null],
    ['not started', 0, 100, null],
    ['without a length', 30, null, null]
  ])('progress: %s', (_n, position, duration, pct) => expect(progressPercent(position, duration)).toBe(pct));

  it('dates in UTC, with the year only for another year', () => {
    const now = Date.UTC(2026, 5, 1);
    expect(publicationDate('2026-03-04 23:30:00', 'en', now)).toBe('Mar 4');
    expect(publicationDate('2025-12-31 23:59:59', 'en', now)).toBe('Dec 31, 2025');
    expect(publicationDate('not a date', 'en', now)).toBe('');
  });

  it('dates a page of episodes in each language with one formatter per form, built once', () => {
    const now = Date.UTC(2026, 5, 1);
    const Real = Intl.DateTimeFormat;
    const built: string[] = [];
    Intl.DateTimeFormat = class extends Real {
      constructor(locale?: string | string[], options?: Intl.DateTimeFormatOptions) {
        super(locale, options);
        built.push(`${locale}:${options?.year ?? ''}`);
      }
    } as typeof Intl.DateTimeFormat;
    try {
      const dates = Array.from({ length: 60 }, (_, i) => publicationDate(`2026-0${1 + (i % 5)}-1${i % 10} 08:00:00`, 'de', now));
      expect(new Set(dates).size).toBeGreaterThan(1);
      expect(publicationDate('2025-12-31 08:00:00', 'de', now)).toBe('31. Dez. 2025');
      expect(publicationDate('2026-03-04 08:00:00', 'fr', now)).toBe('4 mars');
      expect(built.sort()).toEqual(['de:', 'de:numeric', 'fr:']);
    } finally {
      Intl.DateTimeFormat = Real;
    }
  });
});

describe('downloads', () => {
  it('groups by show in the order of first appearance and sums the sizes', () => {
    const shows = downloadsByShow([download(1, 7, 10), download(2, 3, 5), download(3, 7, 20)]);
    expect(shows.map((s) => [s.podcastId, s.episodes.map((e) => e.id), s.size])).toEqual([[7, [1, 3], 30], [3, [2], 5]]);
  });

  it('colours the five largest shows and draws a sixth in the others segment', () => {
    const shows = downloadsByShow([1, 2, 3, 4, 5, 6].map((p) => download(p, p, p * 100)));
    const segments = spaceSegments(shows);
    expect(segments.map((s) => [s.podcastId, s.size])).toEqual([[6, 600], [5, 500], [4, 400], [3, 300], [2, 200], [null, 100]]);
    expect(segments.slice(0, 5).map((s) => s.colour)).toEqual([...SHOW_COLOURS]);
    expect(segments[5].colour).toBeNull();
    expect(spaceSegments(shows.slice(0, 5)).some((s) => s.podcastId == null)).toBe(false);
  });

  it('counts what is played and what deleting it would free', () => {
    expect(downloadFigures([download(1, 1, 10, true), download(2, 1, 30), download(3, 2, 5, true)])).toEqual({ count: 3, size: 45, played: 2, reclaimable: 15 });
    expect(downloadFigures([download(1, 1, 10)]).played).toBe(0);
  });
});

describe('subscriptions and the directory', async () => {
  const { filterSubscriptions, popularSort, sortPopular, sortSubscriptions, subscriptionSort, POPULAR_SHOWN } = await import('../src/lib/podcast/subscriptions');
  const { firstOf } = await import('../src/lib/radio/radio');
  const list = [
    aPodcast({ id: 1, title: 'Épisode 10', author: 'Radio A', latest_at: '2026-01-03 10:00:00', created_at: '2025-01-01', new_count: 1 }),
    aPodcast({ id: 2, title: 'episode 9', author: 'B', latest_at: '2026-02-01 10:00:00', created_at: '2025-06-01', new_count: 4 }),
    aPodcast({ id: 3, title: 'Zoo', author: 'C', latest_at: '2025-12-01 10:00:00', created_at: '2026-01-01', new_count: 0, pinned: true }),
    aPodcast({ id: 4, title: 'Alpha', author: 'D', latest_at: '2026-02-01 10:00:00', created_at: '2024-01-01', new_count: 4 })
  ];

  it.each([
    ['recent', [3, 4, 2, 1]],
    ['name', [3, 4, 2, 1]],
    ['added', [3, 2, 1, 4]],
    ['new', [3, 2, 4, 1]]
  ] as const)('sorts by %s with the pinned first', (sort, ids) => expect(sortSubscriptions(list, sort).map((p) => p.id)).toEqual(ids));

  it('falls back to the default sorts for unknown stored values', () => {
    expect([subscriptionSort('bogus'), subscriptionSort(null), subscriptionSort('new')]).toEqual(['recent', 'recent', 'new']);
    expect([popularSort('x'), popularSort('date')]).toEqual(['rank', 'date']);
  });

  it('filters on title and author together', () => {
    expect(filterSubscriptions(list, '  radio a ').map((p) => p.id)).toEqual([1]);
    expect(filterSubscriptions(list, 'ÉPISODE').map((p) => p.id)).toEqual([1]);
    expect(filterSubscriptions(list, '').length).toBe(4);
  });

  it('keeps each popular podcast rank whatever the order, and shows fifteen', () => {
    const found = [{ title: 'b', feed_url: '1', released_at: '2026-01-01' }, { title: 'a', feed_url: '2', released_at: '2026-03-01' }, { title: 'c', feed_url: '3' }];
    expect(sortPopular(found, 'name').map((r) => [r.podcast.feed_url, r.rank])).toEqual([['2', 2], ['1', 1], ['3', 3]]);
    expect(sortPopular(found, 'date').map((r) => r.rank)).toEqual([2, 1, 3]);
    const many = (n: number) => Array.from({ length: n }, (_, i) => i);
    expect(firstOf(many(15), POPULAR_SHOWN, false).more).toBe(0);
    expect(firstOf(many(16), POPULAR_SHOWN, false).more).toBe(1);
  });
});

describe('podcast page', async () => {
  const { episodePage, groupByMonth, inProgress, monthHeading, nextEpisode, visibleEpisodes } = await import('../src/lib/podcast/episodes');
  const ep = (id: number, at: string | null, extra: Record<string, unknown> = {}) =>
    ({ id, podcast_id: 1, title: `e${id}`, path: `/e${id}`, published_at: at, position: 0, played: false, duration: 100, ...extra }) as any;

  it.each([
    ['started', { position: 30 }, true],
    ['heard to its length', { position: 100 }, false],
    ['started without a length', { position: 30, duration: null }, true],
    ['played', { position: 30, played: true }, false],
    ['not started', {}, false]
  ])('in progress when %s: %s', (_n, extra, expected) => expect(inProgress(ep(1, null, extra))).toBe(expected));

  it('plays the first started episode, else the first unplayed, else the first', () => {
    expect(nextEpisode([ep(1, null, { played: true }), ep(2, null), ep(3, null, { position: 5 })])?.id).toBe(3);
    expect(nextEpisode([ep(1, null, { played: true }), ep(2, null)])?.id).toBe(2);
    expect(nextEpisode([ep(1, null, { played: true })])?.id).toBe(1);
    expect(nextEpisode([])).toBeUndefined();
  });

  it('pages 130 episodes by 60: 60, 120, then the last 10', () => {
    const list = Array.from({ length: 130 }, (_, i) => ep(i, '2026-01-01 00:00:00'));
    const steps = [60, 120, 180].map((shown) => episodePage(list, shown)).map((v) => [v.shown.length, v.more]);
    expect(steps).toEqual([[60, 60], [120, 10], [130, 0]]);
  });

  it('groups consecutive months, the undated together, in either order', () => {
    const list = [ep(1, '2026-03-30 10:00:00'), ep(2, '2026-03-02 10:00:00'), ep(3, '2026-01-15 10:00:00'), ep(4, null), ep(5, 'garbage')];
    expect(groupByMonth(list).map((g) => [g.key, g.episodes.map((e) => e.id)])).toEqual([['2026-03', [1, 2]], ['2026-01', [3]], ['', [4, 5]]]);
    expect(groupByMonth(visibleEpisodes(list, 'all', true)).map((g) => g.key)).toEqual(['', '2026-01', '2026-03']);
    expect(monthHeading('2026-03', 'en')).toBe('March 2026');
  });

  it('keeps only the unplayed ones with that filter', () => {
    expect(visibleEpisodes([ep(1, null, { played: true }), ep(2, null)], 'unplayed', false).map((e) => e.id)).toEqual([2]);
  });
});

describe('podcast controls of the player bar', async () => {
  const { chapterProgress, clampSpeed, listeningTime, previousChapterStart, speedText, timeAtSpeed } = await import('../src/lib/podcast/playback');

  it.each([
    [2.96 + 0.05, 3],
    [0.55 - 0.05, 0.5],
    [1.25 + 0.05, 1.3],
    [7, 3],
    [0.1, 0.5]
  ])('speed %s becomes %s', (asked, speed) => expect(clampSpeed(asked)).toBe(speed));

  it('writes the speed with two decimals at most, in the interface language', () => {
    expect([speedText(1.25, 'en'), speedText(1.5, 'fr'), speedText(1, 'en')]).toEqual(['1.25×', '1,5×', '1×']);
  });

  it.each([
    [30 * 60, 1.5, '20 min', '10 min'],
    [40 * 60, 1.25, '32 min', '8 min'],
    [150 * 60, 2, '1 h 15', '1 h 15']
  ])('%s s left at %s× give %s and save %s', (remaining, speed, left, saved) => {
    const at = timeAtSpeed(remaining, speed);
    expect([listeningTime(at.left), listeningTime(at.saved)]).toEqual([left, saved]);
  });

  it('goes back to the chapter before within 3 s of a start, else to the start of this one', () => {
    const list = [{ start: 0 }, { start: 60 }, { start: 120 }];
    expect(previousChapterStart(list, 1, 62)).toBe(0);
    expect(previousChapterStart(list, 1, 65)).toBe(60);
    expect(previousChapterStart(list, 0, 1)).toBe(0);
  });

  it('measures the progress through a chapter, the last one against the length', () => {
    const list = [{ start: 0 }, { start: 60 }];
    expect(chapterProgress(list, 0, 30, 200)).toBe(0.5);
    expect(chapterProgress(list, 1, 130, 200)).toBe(0.5);
    expect(chapterProgress([{ start: 10 }, { start: 10 }], 0, 10, 20)).toBe(0);
  });
});

describe('podcast store', { timeout: 30_000 }, async () => {
  const { vi } = await import('vitest');
  const { get } = await import('svelte/store');
  const { installBridge } = await import('./bridge_support');

  it('subscribes, pins, refreshes everything and unsubscribes for the selected profile', async () => {
    vi.resetModules();
    let subscriptions: any[] = [];
    const { posted, dispatch } = installBridge(({ cmd, args }) => {
      if (cmd === 'get_all_profiles') return [{ id: 2, name: 'B' }];
      if (cmd === 'get_podcasts') return subscriptions;
      if (cmd === 'podcast_subscribe') {
        if (!/^https?:/.test(args.url)) throw 'Adresse de flux refusée';
        subscriptions = [{ id: 9, title: 'Show', feed_url: args.url }];
        return subscriptions[0];
      }
      if (cmd === 'podcast_refresh') return 3;
      return null;
    });
    const [profil, { podcastStore }] = await Promise.all([import('../src/lib/profile/selector'), import('../src/lib/podcast/store')]);
    await profil.profileSelector.init();
    await podcastStore.ensureLoaded(2);
    expect(get(podcastStore)).toMatchObject({ podcasts: [], loaded: true, profilId: 2 });

    await expect(podcastStore.follow('file:///etc/passwd')).rejects.toThrow(/refusée/);
    const show = await podcastStore.follow('http://127.0.0.1/feed.xml');
    expect(show.id).toBe(9);
    expect(posted.filter((p) => p.cmd === 'podcast_subscribe').map((p) => p.args)).toEqual([
      { profilId: 2, url: 'file:///etc/passwd' }, { profilId: 2, url: 'http://127.0.0.1/feed.xml' }
    ]);
    expect(get(podcastStore).podcasts.map((p) => p.id)).toEqual([9]);

    await podcastStore.setPinned(9, true);
    expect(get(podcastStore).podcasts[0].pinned).toBe(true);
    expect(await podcastStore.refreshAll()).toBe(3);
    expect(posted.find((p) => p.cmd === 'podcast_refresh')!.args).toEqual({});

    // The back end's notice reloads the list.
    subscriptions = [];
    const before = posted.filter((p) => p.cmd === 'get_podcasts').length;
    dispatch([['podcasts-updated', null]]);
    const end = Date.now() + 5000;
    while (posted.filter((p) => p.cmd === 'get_podcasts').length === before && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
    expect(posted.filter((p) => p.cmd === 'get_podcasts').length).toBeGreaterThan(before);
    await podcastStore.unfollow(9);
    expect(get(podcastStore).podcasts).toEqual([]);
  });
});
