// The host page paints the remembered look before any module runs; what it
// reads from local storage is never trusted.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const template = readFileSync(resolve(process.cwd(), 'src/app.html'), 'utf8');
const inlineScripts = (html: string) => [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
const prePaint = inlineScripts(template)[0];

function paint(stored: Record<string, string>, systemDark = false) {
  const root = document.documentElement;
  root.className = '';
  root.removeAttribute('style');
  for (const a of ['data-contrast', 'data-effets', 'data-accent']) root.removeAttribute(a);
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  window.matchMedia = vi.fn().mockReturnValue({ matches: systemDark }) as any;
  new Function(prePaint)();
  return {
    dark: root.classList.contains('dark'),
    contrast: root.getAttribute('data-contrast'),
    effets: root.getAttribute('data-effets'),
    accent: root.getAttribute('data-accent'),
    acc500: root.style.getPropertyValue('--acc-500')
  };
}

describe('pre-paint script', () => {
  beforeEach(() => vi.restoreAllMocks());

  it.each([
    ['nothing stored, light system', {}, false, { dark: false, contrast: null, effets: null, accent: null }],
    ['nothing stored, dark system', {}, true, { dark: true }],
    ['dark', { 'tavrelo:theme': 'dark' }, false, { dark: true }],
    ['light on a dark system', { 'tavrelo:theme': 'light' }, true, { dark: false }],
    ['garbage theme follows the system', { 'tavrelo:theme': '{"x":' }, true, { dark: true }],
    ['high contrast and light effects', { 'tavrelo:contrast': 'high', 'tavrelo:effects': 'light' }, false, { contrast: 'high', effets: 'legers' }],
    ['other contrast and effects values', { 'tavrelo:contrast': 'HIGH', 'tavrelo:effects': 'full' }, false, { contrast: null, effets: null }],
    ['accent shades', { 'tavrelo:accent': '{"--acc-500":"#3b82f6","--acc-on":"#fff"}' }, false, { accent: '', acc500: '#3b82f6' }],
    ['accent not JSON', { 'tavrelo:accent': 'not json' }, false, { accent: null, acc500: '' }],
    ['accent of the wrong shape', { 'tavrelo:accent': '["--acc-500"]' }, false, { accent: null }],
    ['accent with foreign properties only', { 'tavrelo:accent': '{"color":"red","--acc-500":7}' }, false, { accent: null, acc500: '' }]
  ])('%s', (_name, stored, systemDark, expected) => {
    expect(paint(stored as Record<string, string>, systemDark)).toMatchObject(expected);
  });

  it('still paints when local storage itself throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => new Function(prePaint)()).not.toThrow();
  });
});

describe('start-up screen hand-over', () => {
  // The timeline is the worker's: a page mounted by another file may have
  // marked its screen's dismissal there.
  beforeEach(() => performance.clearMarks());

  it('tells the window once its start-up screen has been on a frame, once', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => (frames.push(cb), frames.length));
    const postMessage = vi.fn();
    (window as any).webkit = { messageHandlers: { demarrage: { postMessage } } };
    document.body.innerHTML = '';
    localStorage.clear();
    new Function(prePaint)();
    const frame = () => frames.shift()!(0);
    // frames before the screen is in the document say nothing
    frame();
    frame();
    expect(postMessage).not.toHaveBeenCalled();
    document.body.innerHTML = '<div id="demarrage"></div>';
    frame(); // the first frame that holds the screen
    expect(postMessage).not.toHaveBeenCalled();
    frame(); // the one after it: the screen has been painted
    expect(postMessage).toHaveBeenCalledExactlyOnceWith('peint');
    expect(frames).toHaveLength(0);
    delete (window as any).webkit;
  });

  it('tells the window at once when the screen went before any frame held it', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => (frames.push(cb), frames.length));
    const postMessage = vi.fn();
    (window as any).webkit = { messageHandlers: { demarrage: { postMessage } } };
    document.body.innerHTML = '';
    new Function(prePaint)();
    frames.shift()!(0);
    expect(postMessage).not.toHaveBeenCalled();
    // the page dismissed its screen and removed it before the next frame
    performance.mark('tavrelo:demarrage-fini');
    frames.shift()!(0);
    expect(postMessage).toHaveBeenCalledExactlyOnceWith('peint');
    expect(frames).toHaveLength(0);
    delete (window as any).webkit;
    performance.clearMarks();
  });

  it('paints as before where no window listens', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => (frames.push(cb), frames.length));
    document.body.innerHTML = '<div id="demarrage"></div>';
    expect(() => new Function(prePaint)()).not.toThrow();
    expect(() => {
      while (frames.length) frames.shift()!(0);
    }).not.toThrow();
  });
});

describe('host page', () => {
  it('carries the style nonce placeholder and nothing the policy refuses', () => {
    expect(template).toMatch(/<html lang="en">/);
    expect(template.match(/<style nonce="__TAVRELO_STYLE_NONCE__">/g)).toHaveLength(1);
    // inline style attributes and inline event handlers are refused by the policy
    expect(template).not.toMatch(/\sstyle="/);
    expect(template).not.toMatch(/\son[a-z]+="/);
    expect(template.indexOf('<script>')).toBeLessThan(template.indexOf('<style'));
  });

  // The CMake build writes the interface into its own folder and says where.
  const out = resolve(process.cwd(), process.env.TAVRELO_WEB_OUT || 'build');
  const built = resolve(out, 'index.html');
  it.skipIf(!existsSync(built))('the build keeps the pre-paint script byte for byte and serves its version', () => {
    const html = readFileSync(built, 'utf8');
    const scripts = inlineScripts(html);
    expect(scripts[0]).toBe(prePaint);
    expect(scripts).toHaveLength(2);
    expect(html).toContain('nonce="__TAVRELO_STYLE_NONCE__"');
    expect(html).not.toMatch(/\sstyle="/);
    const version = JSON.parse(readFileSync(resolve(out, '_app/version.json'), 'utf8')).version;
    expect(typeof version).toBe('string');
    expect(html).not.toMatch(/https?:\/\/(?!www\.w3\.org)/);
  });
});
