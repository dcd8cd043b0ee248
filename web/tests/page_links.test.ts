// Clicks on the page's own links seen before the router acts: the path a
// plain click opens at once, with the link's options, nothing for the clicks
// the router leaves to the browser or that a handler of the page took, and a
// podcast page that takes the reads its link's click started.
import { describe, expect, it } from 'vitest';
import { installBridge } from './bridge_support';
import { pageLinkClick } from '../src/lib/shell/pageLinks';

/**
 * A click on a link to `href` from the page at `here`, handed to the page's
 * handler as the body would: answers the paths whose reads it started, what
 * it opened, and whether it took the click from the router. `taken` is a
 * click that a handler of the page already took.
 */
function opened(href: string, here: string, init: MouseEventInit = {}, attributes: Record<string, string> = {}, taken = false, wrap?: HTMLElement) {
  history.replaceState(null, '', here);
  const paths: string[] = [];
  const went: unknown[] = [];
  const link = document.createElement('a');
  link.setAttribute('href', href);
  for (const [name, value] of Object.entries(attributes)) link.setAttribute(name, value);
  const inner = link.appendChild(document.createElement('span'));
  if (wrap) wrap.append(link);
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
  Object.defineProperty(event, 'target', { value: inner });
  if (taken) event.preventDefault();
  pageLinkClick((path) => paths.push(path), (to, options) => went.push([to, options]))(event);
  return { paths, went, prevented: !taken && event.defaultPrevented };
}

const plain = { keepFocus: false, noScroll: false, replaceState: false };

describe('page links', () => {
  it.each([
    ['a plain click on a link home', '/', '/feedback', {}, {}, ['/']],
    ['a link to a podcast', '/podcasts/12?x=1', '/podcasts', {}, {}, ['/podcasts/12']],
    ['a click with a modifier', '/', '/feedback', { ctrlKey: true }, {}, []],
    ['the middle button', '/', '/feedback', { button: 1 }, {}, []],
    ['a link to the page shown', '/', '/', {}, {}, []],
    ['a link to another site', 'http://127.0.0.1:9/', '/feedback', {}, {}, []],
    ['a link opening another window', '/', '/feedback', {}, { target: '_blank' }, []],
    ['a link out of the application', '/', '/feedback', {}, { rel: 'external' }, []],
    ['a link asking for a full load', '/', '/feedback', {}, { 'data-sveltekit-reload': '' }, []]
  ])('%s', (_name, href, here, init, attributes, paths) => expect(opened(href, here, init, attributes).paths).toEqual(paths));

  it('opens every page at once, its query kept, whether it reads ahead or not', () => {
    expect(opened('/podcasts/12?x=1#e', '/podcasts')).toEqual({ paths: ['/podcasts/12'], went: [['/podcasts/12?x=1#e', plain]], prevented: true });
    expect(opened('/playlists', '/feedback')).toEqual({ paths: ['/playlists'], went: [['/playlists', plain]], prevented: true });
  });

  it("leaves a click that the link's own handler took, and passes the options the link or its parents ask for", () => {
    expect(opened('/playlists', '/feedback', {}, {}, true)).toEqual({ paths: [], went: [], prevented: false });
    const parent = document.createElement('div');
    parent.setAttribute('data-sveltekit-noscroll', '');
    parent.setAttribute('data-sveltekit-keepfocus', 'true');
    const asked = opened('/playlists', '/feedback', {}, { 'data-sveltekit-replacestate': '', 'data-sveltekit-keepfocus': 'off' }, false, parent);
    expect(asked.went).toEqual([['/playlists', { keepFocus: false, noScroll: true, replaceState: true }]]);
  });

  it('a podcast page takes the reads started ahead once, and reads again after', async () => {
    const bridge = installBridge(({ cmd, args }) => (cmd === 'get_podcast' ? { id: args.podcastId } : [{ id: 1 }]));
    const { startPodcastReads, podcastReads } = await import('../src/lib/podcast/podcastReads');
    const sent = () => bridge.posted.filter((p) => p.cmd.startsWith('get_podcast')).map((p) => p.cmd);
    startPodcastReads(4);
    startPodcastReads(4);
    const reads = podcastReads(4);
    expect([await reads.podcast, await reads.episodes]).toEqual([{ id: 4 }, [{ id: 1 }]]);
    expect(sent()).toEqual(['get_podcast', 'get_podcast_episodes']);
    podcastReads(4);
    expect(sent()).toHaveLength(4);
  });
});
