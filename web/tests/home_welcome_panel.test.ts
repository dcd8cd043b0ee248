// The welcome panel of an empty local library: "just play" opens a folder to
// play without importing it, and each library section is a way into the
// import, with its placeholder lines.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aLibrary, aProfile } from './records';

const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/') } }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore } = await import('../src/lib/stores/library');
const { default: HomePage } = await import('../src/lib/home/HomePage.svelte');

let host: HTMLElement;
let component: Record<string, unknown>;
let posted: { cmd: string; args: any }[];
beforeEach(async () => {
  ({ posted } = installBridge({
    get_all_profiles: () => [{ id: 1, name: 'Moi', color: '#22c55e' }].map(aProfile),
    get_libraries: () => [{ id: 2, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 0, is_default: true }].map(aLibrary)
  }));
  await profileSelector.init();
  await libraryStore.init();
  host = document.createElement('div');
  document.body.append(host);
  component = mount(HomePage, { target: host });
  flushSync();
});
afterEach(() => {
  unmount(component);
  host.remove();
});

describe('welcome panel', () => {
  it('leads each section of the library into the import, with placeholder lines of varied widths', () => {
    const sections = [...host.querySelectorAll<HTMLButtonElement>('[data-welcome-explore] [data-section]')];
    expect(sections.map((b) => [b.dataset.section, b.textContent?.trim()])).toEqual([
      ['tracks', 'Morceaux'], ['artists', 'Artistes'], ['albums', 'Albums'], ['genres', 'Genres'], ['years', 'Années'], ['folders', 'Dossiers'], ['mixes', 'Mix']
    ]);
    expect(sections.slice(0, 4).map((b) => [...b.querySelectorAll<HTMLElement>('.trait')].map((l) => l.style.width))).toEqual([
      ['88%', '60%'], ['76%', '78%'], ['64%', '60%'], ['88%', '78%']
    ]);
    expect(host.querySelector('[data-welcome] [data-disc-decoration]')?.getAttribute('data-disc-decoration')).toBe('green');
    sections[3].click();
    expect(goto).toHaveBeenCalledWith('/import?section=genres');
  });

  it('"just play" asks for a folder to play as it is, and imports nothing', async () => {
    const button = host.querySelector<HTMLButtonElement>('[data-just-play]')!;
    expect([button.textContent?.trim(), button.title]).toEqual(['Juste écouter', "Lire un dossier sans l'importer"]);
    button.click();
    await vi.waitFor(() => expect(posted.some((p) => p.cmd === 'plugin:dialog|open')).toBe(true));
    expect(posted.find((p) => p.cmd === 'plugin:dialog|open')!.args.options).toMatchObject({ directory: true });
    expect(posted.some((p) => p.cmd === 'add_directory')).toBe(false);
  });
});
