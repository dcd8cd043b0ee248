// The artist-split check: the store's runs and the report dialog's decisions.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/storage') } }));

const { artistCheck, checkEstimate, isTruncated } = await import('../src/lib/artists/artistCheck');
const { popinStore } = await import('../src/lib/stores/popin');
const { libraryContentStore } = await import('../src/lib/stores/library');
const { default: ArtistCheckView } = await import('../src/lib/artists/ArtistCheckView.svelte');

const thirty = 'Crosby, Stills, Nash and Youn';
const names = { thirty: thirty + 'g', twentyNine: thirty };

describe('artist check store', () => {
  let posted: { cmd: string; args: any }[];
  let dispatch: (batch: [string, unknown][]) => void;
  let startAnswer: () => null;

  beforeEach(async () => {
    artistCheck.resetForTests();
    popinStore.close();
    startAnswer = () => null;
    ({ posted, dispatch } = installBridge({
      artist_check_running: () => false,
      artist_check_start: () => startAnswer()
    }));
    await artistCheck.init();
  });

  const opened = async () => {
    await new Promise((r) => setTimeout(r, 0));
    await vi.waitFor(() => undefined);
    return get(popinStore).isOpen;
  };

  it('follows progress and decisions, and a start while one runs only opens the view', async () => {
    await artistCheck.start(true);
    dispatch([['artist-check-progress', { done: 0, total: 3, name: 'A, B' }]]);
    dispatch([['artist-check-progress', { done: 1, total: 3, name: 'A, B', decision: 'split', parts: ['A', 'B'], images: { a: '/i/a.jpg' } }]]);
    await vi.waitFor(() => expect(get(artistCheck).live).toEqual([{ name: 'A, B', decision: 'split', parts: ['A', 'B'] }]));
    expect(get(artistCheck)).toMatchObject({ running: true, done: 1, total: 3, current: 'A, B', images: { a: '/i/a.jpg' } });
    expect(await opened()).toBe(false);
    await artistCheck.start(false);
    expect(posted.filter((p) => p.cmd === 'artist_check_start').length).toBe(1);
    await vi.waitFor(() => expect(get(popinStore).isOpen).toBe(true));
  });

  it.each([
    ['all kept whole', ['whole', 'whole'], false],
    ['one split', ['whole', 'split'], true]
  ])('a background run with %s opens the view at the end: %s', async (_name, decisions, expected) => {
    await artistCheck.start(true);
    decisions.forEach((decision, i) =>
      dispatch([['artist-check-progress', { done: i + 1, total: 2, name: `N${i}`, decision, parts: ['x', 'y'] }]]));
    dispatch([['artist-check-done', { run_id: 4, error: null }]]);
    await vi.waitFor(() => expect(get(artistCheck).running).toBe(false));
    expect(get(artistCheck).runId).toBe(4);
    await new Promise((r) => setTimeout(r, 20));
    expect(get(popinStore).isOpen).toBe(expected);
  });

  it('"busy" is ignored, another refusal ends the run with its text', async () => {
    startAnswer = () => { throw 'busy'; };
    await artistCheck.start(true);
    expect(get(artistCheck)).toMatchObject({ running: true, error: null });
    artistCheck.resetForTests();
    await artistCheck.init();
    startAnswer = () => { throw 'base verrouillée'; };
    await artistCheck.start(true);
    expect(get(artistCheck)).toMatchObject({ running: false, error: 'base verrouillée' });
  });

  it('estimates the time left once three names are done, and marks 30-character names', () => {
    const now = 100_000;
    expect(checkEstimate({ done: 2, total: 10, startedAt: now - 10_000 }, now)).toBeNull();
    expect(checkEstimate({ done: 4, total: 10, startedAt: now - 20_000 }, now)).toEqual({ key: 'artist_split.eta_less' });
    expect(checkEstimate({ done: 4, total: 100, startedAt: now - 20_000 }, now)).toEqual({ key: 'artist_split.eta_min', n: 8 });
    expect([isTruncated(names.thirty), isTruncated(names.twentyNine)]).toEqual([true, false]);
  });
});

describe('artist check report', () => {
  let host: HTMLElement;
  let component: Record<string, unknown> | null;
  let posted: { cmd: string; args: any }[];
  let refresh: ReturnType<typeof vi.spyOn>;

  const report = {
    run: { id: 3, checked: 12, error: null },
    split: [{ name: 'A & B', decision: 'split', parts: ['A', 'B'], source: 'musicbrainz' }, { name: names.thirty, decision: 'split', parts: ['Crosby', 'Stills'], source: 'tag' }],
    whole: [{ name: 'Simon & Garfunkel', decision: 'whole', parts: [], source: 'user' }],
    unknown: [{ name: 'Solo, Name', decision: 'unknown', parts: ['Solo Name'], source: 'musicbrainz' }],
    run_unknown: 1,
    images: {}
  };

  beforeEach(async () => {
    artistCheck.resetForTests();
    ({ posted } = installBridge(({ cmd }) => (cmd === 'artist_check_report' ? report : null)));
    refresh = vi.spyOn(libraryContentStore, 'refresh').mockResolvedValue(undefined as never);
    host = document.createElement('div');
    document.body.append(host);
    component = mount(ArtistCheckView, { target: host });
    await vi.waitFor(() => expect(host.querySelector('[data-split-row]')).not.toBeNull());
    flushSync();
  });
  afterEach(() => {
    if (component) unmount(component);
    host.remove();
    refresh.mockRestore();
  });

  const count = (kind: string) => host.querySelector(`[data-count="${kind}"] strong`)!.textContent;
  const button = (row: Element, text: string) => [...row.querySelectorAll('button')].find((b) => b.textContent === text);

  it('shows the run, the truncation badge on a 30-character name only, and offers one choice for a one-part name', () => {
    expect(host.textContent).toContain('12 noms vérifiés');
    expect([count('split'), count('whole'), count('unknown')]).toEqual(['2', '1', '1']);
    const badges = [...host.querySelectorAll('[data-split-row]')].map((r) => !!r.querySelector('.coupe'));
    expect(badges).toEqual([false, true]);
    const unknownRow = host.querySelector('[data-artist-row="Solo, Name"]')!;
    expect([...unknownRow.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Un seul artiste']);
  });

  it('undo then split again sends both rules and leaves the split count as it was; closing refreshes the lists', async () => {
    const row = [...host.querySelectorAll('[data-split-row]')].find((r) => r.getAttribute('data-split-row') === 'A & B')!;
    button(row, 'Annuler')!.click();
    await vi.waitFor(() => expect(button(row, 'Séparer à nouveau')).toBeDefined());
    button(row, 'Séparer à nouveau')!.click();
    await vi.waitFor(() => expect(button(row, 'Annuler')).toBeDefined());
    expect(posted.filter((p) => p.cmd === 'artist_rule_set').map((p) => p.args)).toEqual([
      { name: 'A & B', decision: 'whole', parts: [] },
      { name: 'A & B', decision: 'split', parts: ['A', 'B'] }
    ]);
    expect(host.querySelector('#section-split h4 span')!.textContent).toBe('2');
    expect(refresh).not.toHaveBeenCalled();
    unmount(component!);
    component = null;
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('closing without a saved rule does not refresh', () => {
    unmount(component!);
    component = null;
    expect(refresh).not.toHaveBeenCalled();
  });
});
