// What's new: the slides a version shows, where "Try" leads, the art's pill
// rows, the per-version marks, the start-up opening, and the dialog itself.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

const goto = vi.fn();
vi.mock('$app/navigation', () => ({ goto: (...a: unknown[]) => goto(...a) }));

const wn = await import('../src/lib/whatsNew/whatsNew');
const { popinStore } = await import('../src/lib/stores/popin');
const { default: WhatsNewDialog } = await import('../src/lib/whatsNew/WhatsNewDialog.svelte');

describe('slides', () => {
  it('0.4.3 shows its three slides, then the seven of 0.4.0 marked since 0.4.0', () => {
    const slides = wn.slidesFor('0.4.3');
    expect(slides.map((s) => s.id)).toEqual([
      'artist_split', 'composers', 'mac_polish', 'servers', 'sources', 'radios', 'podcasts', 'podcast_listening', 'podcast_preview', 'sidebar_organize'
    ]);
    expect(slides.map((s) => s.since ?? '')).toEqual(['', '', '', ...Array(7).fill('0.4.0')]);
    expect(wn.slidesFor('0.4.0').every((s) => !s.since)).toBe(true);
    expect(wn.slidesFor('0.4.1')).toEqual([]);
    // Slides without logos carry three satellites.
    for (const s of slides) expect(s.logos?.length ? 0 : s.satellites?.length, s.id).toBe(s.logos?.length ? 0 : 3);
  });

  it.each([
    ['radios', { radios: 'true' }, 4, '/radios'],
    ['radios', { radios: 'false' }, 4, '/settings/online'],
    ['podcasts', {}, 4, '/settings/online'],
    ['podcast_downloads', { podcasts: 'true' }, 4, '/podcasts/downloads'],
    ['folders', {}, 4, '/library/4/folders'],
    ['folders', {}, null, null],
    ['composers', {}, 7, '/library/7/artists'],
    ['organize', {}, 4, null]
  ] as const)('"Try" of %s with %o leads to %s', (action, settings, library, route) => {
    expect(wn.actionRoute(action, settings, library)).toBe(route);
  });

  it('splits logos into an even and an odd row, each at least nine long, doubled', () => {
    const logos = ['a', 'b', 'c', 'd', 'e', 'f'].map((label) => ({ icon: 'lucide:server', label }));
    const [first, second] = wn.pillRows(logos);
    expect(first.length).toBe(18);
    expect(first.slice(0, 4).map((l) => l.label)).toEqual(['a', 'c', 'e', 'a']);
    expect(second.slice(0, 3).map((l) => l.label)).toEqual(['b', 'd', 'f']);
    // One logo: the empty second row takes them all.
    const [one, other] = wn.pillRows(logos.slice(0, 1));
    expect([one.length, other.length]).toEqual([18, 18]);
  });
});

describe('marks and opening', () => {
  beforeEach(() => {
    localStorage.clear();
    wn.whatsNew.reload();
    popinStore.close();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('hides for this version only and opens at start-up only with a library and nothing in the way', () => {
    const open = vi.fn();
    wn.scheduleWhatsNew(true, () => false, open);
    vi.advanceTimersByTime(1199);
    expect(open).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(open).toHaveBeenCalledTimes(1);

    wn.scheduleWhatsNew(false, () => false, open);
    wn.scheduleWhatsNew(true, () => true, open);
    vi.advanceTimersByTime(5000);
    expect(open).toHaveBeenCalledTimes(1);

    wn.whatsNew.setHidden(true);
    expect(localStorage.getItem('tv-whatsnew-hidden')).toBe('0.4.3');
    wn.scheduleWhatsNew(true, () => false, open);
    vi.advanceTimersByTime(5000);
    expect(open).toHaveBeenCalledTimes(1);
    // A mark left by another version does not hide this one.
    localStorage.setItem('tv-whatsnew-hidden', '0.4.2');
    wn.whatsNew.reload();
    expect(get(wn.whatsNew).hidden).toBe(false);
  });

  it('marks the slides viewed on opening and follows the popin until it shows something else', () => {
    wn.openWhatsNew(popinStore, WhatsNewDialog);
    expect(get(popinStore)).toMatchObject({ isOpen: true, title: 'Tavrelo 0.4.3', size: 'lg', bare: true });
    expect(get(wn.whatsNew)).toMatchObject({ viewed: true, open: true });
    expect(localStorage.getItem('tv-whatsnew-viewed')).toBe('0.4.3');
    popinStore.close();
    expect(get(wn.whatsNew).open).toBe(false);
  });
});

describe('the dialog', { timeout: 30000 }, () => {
  let host: HTMLElement;
  let component: ReturnType<typeof mount> | null = null;
  beforeEach(() => {
    installBridge(() => null);
    localStorage.clear();
    wn.whatsNew.reload();
    host = document.createElement('div');
    document.body.appendChild(host);
    goto.mockReset();
  });
  afterEach(() => {
    if (component) unmount(component);
    component = null;
    host.remove();
  });

  const kicker = () => host.querySelector('.kicker')!.textContent!.trim();
  const main = () => host.querySelector<HTMLButtonElement>('[data-next]')!;
  const key = (k: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k }));

  it('walks the slides with the keys and buttons, and the last button closes', () => {
    wn.openWhatsNew(popinStore, WhatsNewDialog);
    component = mount(WhatsNewDialog, { target: host });
    flushSync();
    expect(kicker()).toBe('Nouveautés 0.4.3');
    expect(host.querySelector('.compteur')!.textContent).toBe('1 / 10');
    expect(host.querySelector('.precedent')).toBeNull();
    key('ArrowLeft');
    flushSync();
    expect(host.querySelectorAll('[data-slide]')[0].getAttribute('aria-hidden')).toBe('false');
    for (let i = 0; i < 3; i++) key('ArrowRight');
    flushSync();
    expect(kicker()).toBe('Depuis la 0.4.0');
    expect((host.querySelectorAll('[data-slide]')[3] as any).inert).toBe(false);
    expect((host.querySelectorAll('[data-slide]')[0] as any).inert).toBe(true);
    host.querySelectorAll<HTMLButtonElement>('.point')[9].click();
    flushSync();
    expect(main().textContent!.trim()).toBe("C'est parti");
    key('ArrowRight');
    flushSync();
    expect(main().textContent!.trim()).toBe("C'est parti");
    main().click();
    flushSync();
    expect(get(popinStore).isOpen).toBe(false);
    expect(get(wn.whatsNew).open).toBe(false);
  });

  it('"Try" closes the dialog and goes where the slide leads; the box hides the slides', async () => {
    wn.openWhatsNew(popinStore, WhatsNewDialog);
    component = mount(WhatsNewDialog, { target: host });
    flushSync();
    const box = host.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    box.click();
    flushSync();
    expect(localStorage.getItem('tv-whatsnew-hidden')).toBe('0.4.3');
    host.querySelector<HTMLButtonElement>('[data-slide="artist_split"] .essayer')!.click();
    for (let i = 0; i < 6; i++) await Promise.resolve();
    expect(get(popinStore).isOpen).toBe(false);
    expect(goto).toHaveBeenCalledWith('/settings/storage');
  });

  it("moves only the shown slide's picture, and only until it has settled or a pointer wakes it", () => {
    vi.useFakeTimers();
    try {
      wn.openWhatsNew(popinStore, WhatsNewDialog);
      component = mount(WhatsNewDialog, { target: host });
      flushSync();
      const arts = () => [...host.querySelectorAll<HTMLElement>('[data-art]')];
      const moving = () => arts().map((a) => a.dataset.artMoving === 'true');
      expect(moving()[0]).toBe(true);
      expect(moving().slice(1).some(Boolean)).toBe(false);
      expect(arts()[0].classList.contains('pause')).toBe(false);
      vi.advanceTimersByTime(wn.ART_SETTLE_MS);
      flushSync();
      expect(moving().some(Boolean)).toBe(false);
      expect(arts()[0].classList.contains('pause')).toBe(true);
      arts()[0].dispatchEvent(new PointerEvent('pointerenter'));
      flushSync();
      expect(moving()[0]).toBe(true);
      // The next slide moves from its start, and the one left rests.
      key('ArrowRight');
      flushSync();
      expect(moving().slice(0, 2)).toEqual([false, true]);
      vi.advanceTimersByTime(wn.ART_SETTLE_MS);
      flushSync();
      expect(moving().some(Boolean)).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
