// The amplifier remote's navigation area: what the wheel's gestures give,
// the browser's look-ups, and the mounted panel and wheel against the real
// bridge.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

const nav = await import('../src/lib/ampRemote/navigation');
const { default: AmpNavigationPanel } = await import('../src/lib/ampRemote/AmpNavigationPanel.svelte');
const { default: AmpDirectionWheel } = await import('../src/lib/ampRemote/AmpDirectionWheel.svelte');

const deg = (d: number) => (d * Math.PI) / 180;

describe('wheel gestures', () => {
  it('a turn gives one key per 30°, past its 15° start, and keeps the rest', () => {
    const slow = new nav.WheelGesture(0);
    expect([10, 20, 29].flatMap((d) => slow.move(deg(d)))).toEqual([]);
    expect(slow.turning).toBe(true);
    expect(slow.release(deg(29))).toBeNull();  // a turn names no direction at its release

    const g = new nav.WheelGesture(0);
    expect(g.move(deg(31))).toEqual(['down']);
    expect((g.total * 180) / Math.PI).toBeCloseTo(1, 9);
    // Turning back 31° takes the kept 1° first, then gives one "up".
    expect(g.move(deg(0))).toEqual(['up']);
    expect(g.move(deg(-29))).toEqual([]);
    // Across the left edge (±180°) the change is the short way round.
    const edge = new nav.WheelGesture(deg(170));
    expect(edge.move(deg(-155))).toEqual(['down']);
    // A fast clockwise sweep of 95° gives three keys at once.
    expect(new nav.WheelGesture(0).move(deg(95))).toEqual(['down', 'down', 'down']);
  });

  it.each([
    [-90, 'up'], [-135, 'up'], [-45, 'right'], [0, 'right'], [44.9, 'right'], [45, 'down'], [90, 'down'], [134.9, 'down'],
    [135, 'left'], [180, 'left'], [-180, 'left'], [-135.1, 'left']
  ])('a press released at %d° gives %j', (angle, key) => {
    expect(nav.releaseDirection(deg(angle))).toBe(key);
    const press = new nav.WheelGesture(deg(angle));
    expect(press.move(deg(angle + 10))).toEqual([]);
    expect(press.release(deg(angle))).toBe(key);
  });

  it('the mouse wheel gives one key per 60 units and keeps the rest', () => {
    const s = new nav.WheelScroll();
    expect(s.add(150)).toEqual(['down', 'down']);
    expect(s.total).toBe(30);
    expect(s.add(-100)).toEqual(['up']);
    expect(s.total).toBe(-10);
    expect(s.add(Number.NaN)).toEqual([]);
  });
});

describe('browser look-ups', () => {
  const inputs = [{ id: 'CD', name: 'CD' }, { id: 'net', name: 'Net Radio' }, { id: 'NET2', name: 'NET' }];
  const view = (input: string | null, net?: unknown) =>
    ({ amp: {}, caps: { inputs: [...inputs, { id: 'usb', name: 'USB' }] }, state: { main: input === null ? null : { input }, net } }) as any;

  it('names the input and tells network mode', () => {
    expect(nav.networkInput(inputs)).toEqual({ id: 'net', name: 'Net Radio' });
    expect(nav.networkInput([{ id: 'CD', name: 'CD' }])).toBeNull();
    expect([view('NET'), view('cd'), view('USB'), view('gone'), view(null)].map(nav.currentInputName)).toEqual(['Net Radio', 'CD', 'USB', '', '']);
    expect(['USB', 'NET', 'Net Radio', 'net', 'CD', 'Tuner', ''].map(nav.isNetworkMode)).toEqual([true, true, true, true, false, false, false]);
    expect(['touches', 'molette', 'keys', null, undefined].map(nav.padStyle)).toEqual(['touches', 'molette', 'molette', 'molette', 'molette']);
  });

  it('reads a browser with missing or wrong fields as empty ones', () => {
    expect(nav.netBrowser(view('NET'))).toEqual({ title: '', count: 0, lines: [], cursor: 0, track: '', artist: '', album: '', time: '', status: '' });
    const b = nav.netBrowser(view('NET', { title: 7, count: '3', lines: [null, { kind: 'folder' }], cursor: 1.7, track: 'T' }));
    expect(b).toMatchObject({ title: '', count: 0, lines: [{ kind: '', text: '' }, { kind: 'folder', text: '' }], cursor: 1, track: 'T' });
  });

  it.each([
    ['playing', 'x', 'lucide:audio-lines'], ['folder', 'x', 'lucide:folder'], ['account', 'x', 'lucide:circle-user'],
    ['item', 'Spotify Connect', 'lucide:circle-play'], ['item', 'TuneIn Radio', 'lucide:radio-tower'], ['item', 'Home Media Server', 'lucide:hard-drive'],
    ['item', 'USB Front', 'lucide:usb'], ['item', 'Mes favoris', 'lucide:star'], ['item', 'My Spotify favourites', 'lucide:star'],
    ['item', 'Internet Radio', 'lucide:chevron-right'], ['unknown', 'Spotify', 'lucide:chevron-right']
  ])('a %s line %j shows %s', (kind, text, icon) => expect(nav.lineIcon({ kind, text })).toBe(icon));

  it.each([
    // scroll, height, top, bottom → new scroll
    [0, 100, 20, 40, 0], [0, 100, 90, 110, 14], [50, 100, 40, 60, 36], [50, 100, 2, 20, 0]
  ])('a list scrolled to %d of %d keeps the line %d..%d in view at %d', (scroll, height, top, bottom, expected) =>
    expect(nav.scrollToShow(scroll, height, top, bottom)).toBe(expected));
});

describe('mounted navigation', () => {
  let host: HTMLElement;
  let component: Record<string, unknown> | null = null;
  let posted: { cmd: string; args: any }[];
  const sent = () => posted.filter((p) => p.cmd === 'amp_remote_send').map((p) => p.args.command);
  const byLabel = (label: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
  const view = (input: string, net: Record<string, unknown> = {}) => ({
    amp: { id: 'denon:1', name: 'Salon', brand: 'denon', ip: '10.0.0.2' },
    caps: { inputs: [{ id: 'CD', name: 'CD' }, { id: 'NET', name: 'NET' }], modes: [], tone: null, zone2: false },
    state: { connected: true, main: { power: true, volume: 20, muted: false, input }, zone2: null, mode: null, bass: null, treble: null, net }
  });
  const show = (props: Record<string, unknown>) => {
    component = mount(AmpNavigationPanel, { target: host, props: props as any });
    flushSync();
  };

  beforeEach(() => {
    ({ posted } = installBridge(() => null));
    localStorage.clear();
    host = document.createElement('div');
    document.body.append(host);
  });
  afterEach(() => {
    if (component) unmount(component);
    component = null;
    host.remove();
  });

  it('on NET lists the lines with text, highlights the cursor, and sends the chosen line and the transport', async () => {
    show({
      view: view('NET', {
        title: 'Spotify', count: 12, cursor: 2, track: 'Titre', artist: 'Artiste', album: '', time: '1:02', status: 'play',
        lines: [{ kind: 'folder', text: 'Playlists' }, { kind: 'item', text: '' }, { kind: 'track', text: '<b>Un</b>' }]
      }),
      cover: null
    });
    expect(host.textContent).toContain('12 éléments');
    const lines = [...host.querySelectorAll<HTMLButtonElement>('[data-ligne]')];
    expect(lines.map((l) => [l.dataset.ligne, l.textContent?.trim(), l.classList.contains('curseur')])).toEqual([
      ['0', 'Playlists', false], ['2', '<b>Un</b>', true]
    ]);
    expect(host.querySelector('b')).toBeNull();  // line texts are text, never markup
    lines[1].click();
    byLabel('Retour').click();
    byLabel('Lecture / pause').click();
    expect(host.querySelector('[data-testid="amp-now-playing"]')?.textContent).toContain('Artiste');
    await expect.poll(sent).toEqual([{ type: 'net_select', line: 2 }, { type: 'nav', key: 'back' }, { type: 'transport', action: 'play_pause' }]);
    expect(host.querySelector<HTMLElement>('[data-testid="amp-wheel"]')!.style.width).toBe('136px');
  });

  it('while no line has text shows the loading text under the input name', () => {
    show({ view: view('NET', { lines: [{ kind: 'item', text: '' }] }) });
    expect(host.textContent).toContain('Chargement…');
    expect(host.querySelector('.titre')?.textContent).toBe('NET');
    expect(host.querySelector('[data-testid="amp-now-playing"]')).toBeNull();
  });

  it('on another input shows the hint, goes to NET, and keeps the chosen pad style', async () => {
    show({ view: view('CD') });
    expect(host.textContent).toContain('La molette pilote le menu');
    expect(host.querySelector<HTMLElement>('[data-testid="amp-wheel"]')!.style.width).toBe('152px');
    [...host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Passer sur NET')!.click();
    [...host.querySelectorAll<HTMLButtonElement>('.menus button')].find((b) => b.textContent === 'Menu')!.click();
    byLabel('Touches').click();
    flushSync();
    expect(localStorage.getItem('ampli:pave')).toBe('touches');
    expect(host.querySelector('[data-testid="amp-wheel"]')).toBeNull();
    byLabel('OK').click();
    await expect.poll(sent).toEqual([{ type: 'input', zone: 'main', id: 'NET' }, { type: 'nav', key: 'menu' }, { type: 'nav', key: 'enter' }]);
    unmount(component!);
    show({ view: view('CD') });
    expect(host.textContent).toContain('Les touches pilotent');
  });

  it('the wheel gives keys for presses, turns, the mouse wheel and the keyboard, and its OK starts no gesture', () => {
    const keys: string[] = [];
    const labels = { up: 'Haut', down: 'Bas', left: 'Gauche', right: 'Droite', ok: 'OK', wheel: 'Molette' };
    component = mount(AmpDirectionWheel, { target: host, props: { size: 100, labels, onkey: (k: string) => keys.push(k) } as any });
    flushSync();
    const wheel = host.querySelector<HTMLElement>('[role="slider"]')!;
    wheel.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 100, right: 100, bottom: 100, x: 0, y: 0, toJSON: () => ({}) });
    const at = (type: string, x: number, y: number, target: Element = wheel) =>
      target.dispatchEvent(new MouseEvent(type, { button: 0, clientX: x, clientY: y, bubbles: true }) as PointerEvent);
    // A press at the top.
    at('pointerdown', 50, 5);
    at('pointerup', 50, 5);
    // A quarter turn clockwise from the right to the bottom: three steps.
    at('pointerdown', 95, 50);
    for (let d = 10; d <= 90; d += 10) at('pointermove', 50 + 45 * Math.cos(deg(d)), 50 + 45 * Math.sin(deg(d)));
    at('pointerup', 50, 95);
    wheel.dispatchEvent(new WheelEvent('wheel', { deltaY: -130, bubbles: true, cancelable: true }));
    wheel.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    wheel.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    const ok = host.querySelector<HTMLButtonElement>('button.ok')!;
    at('pointerdown', 50, 50, ok);
    at('pointerup', 50, 50, ok);
    ok.click();
    expect(keys).toEqual(['up', 'down', 'down', 'down', 'up', 'up', 'left', 'enter', 'enter']);
    expect(wheel.getAttribute('aria-label')).toBe('Molette');
  });
});
