// Clicks on the page's own links seen before the router acts: the path a
// plain click opens, nothing for the clicks the router leaves alone, and a
// podcast page that takes the reads its link's click started.
import { describe, expect, it } from 'vitest';
import { installBridge } from './bridge_support';
import { watchPageLinks } from '../src/lib/shell/pageLinks';

/** A click on `target`, whose default (a page load) the router would prevent; answers whether it was prevented ahead of it. */
function click(target: Element, init: MouseEventInit = {}) {
  let prevented = false;
  target.closest('a')!.addEventListener('click', (e) => ((prevented = e.defaultPrevented), e.preventDefault()), { once: true });
  target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
  return prevented;
}

function opened(href: string, here: string, init: MouseEventInit = {}, attributes: Record<string, string> = {}, reads = true) {
  history.replaceState(null, '', here);
  const paths: string[] = [];
  const went: string[] = [];
  const stop = watchPageLinks((path) => (paths.push(path), reads), (to) => went.push(to));
  const link = Object.assign(document.createElement('a'), { href, ...attributes });
  link.append(document.createElement('span'));
  document.body.append(link);
  const prevented = click(link.firstElementChild!, init);
  stop();
  link.remove();
  return { paths, went, prevented };
}

describe('page links', () => {
  it.each([
    ['a plain click on a link home', '/', '/feedback', {}, {}, ['/']],
    ['a link to a podcast', '/podcasts/12?x=1', '/podcasts', {}, {}, ['/podcasts/12']],
    ['a click with a modifier', '/', '/feedback', { ctrlKey: true }, {}, []],
    ['the middle button', '/', '/feedback', { button: 1 }, {}, []],
    ['a link to the page shown', '/', '/', {}, {}, []],
    ['a link to another site', 'http://127.0.0.1:9/', '/feedback', {}, {}, []],
    ['a link opening another window', '/', '/feedback', {}, { target: '_blank' }, []]
  ])('%s', (_name, href, here, init, attributes, paths) => expect(opened(href, here, init, attributes).paths).toEqual(paths));

  it('opens a page whose reads started at once, its query kept, and leaves the others to the router', () => {
    expect(opened('/podcasts/12?x=1#e', '/podcasts')).toEqual({ paths: ['/podcasts/12'], went: ['/podcasts/12?x=1#e'], prevented: true });
    expect(opened('/playlists', '/feedback', {}, {}, false)).toEqual({ paths: ['/playlists'], went: [], prevented: false });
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
